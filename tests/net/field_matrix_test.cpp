// Every operation on the path the field takes: plcsim runs its firmware
// with old firmware in its flash, is entered through the PLC frames, and
// answers at the line rate in pieces cut at random points; the updater
// reaches it on a local pseudo-terminal or through ser2net in RFC 2217. A
// success is judged by the simulator's whole flash afterwards: the image
// over erased flash after a write, the old firmware untouched otherwise.
//
// Combinations left out, as they mean nothing:
// - --image with an image chosen by model: the image named is the one
//   written, no model is asked.
// - --read, --detect and --blank-check with an image chosen by model: they
//   use no image.
// - --verify-only with the model whose firmware erases its flash itself: the
//   erase group decides only what an update erases; one model stands for
//   the choice by model.
// - several PLCs with an image chosen by model: each PLC is one update as
//   above; the point is the runs side by side.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Scratch.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/net/Ser2net.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using e2e::Bin;
using e2e::Process;

enum class Op {
    kUpdate,
    kImageHex,
    kImageBin,
    kImageFile,
    kRead,
    kVerifyOnly,
    kDetect,
    kBlank,
    kTwo
};
// Where the image comes from: binfile= of system_config.ini, or the model
// libraries choosing it for a model whose firmware leaves the flash to the
// updater's whole-flash erase, or one that skips that erase.
enum class Image { kFixed, kModelErasesAll, kModelSkipsErase };
enum class Port { kPty, kRfc2217 };

struct MatrixCase {
    const char* name;
    Op op;
    Image image;
    Port port;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kCpu = "LPC1768";
constexpr const char* kSuccess = "[OK] Update Succeed,plase reset the power for PLC!";

struct Model {
    const char* name;  // what the PLC's firmware says it is
    const char* file;  // the image the libraries choose for it (firmware 258)
};

Model ModelOf(Image image) {
    switch (image) {
        case Image::kModelErasesAll:
            return {"ZAN-18AC-R", "zan18acr_v2.bin"};
        case Image::kModelSkipsErase:
            return {"ZAN-18AC-R-U", "zan18acru.bin"};
        case Image::kFixed:
            break;
    }
    return {"DEMO-PLC", "fw.img"};
}

class FieldMatrix : public ::testing::TestWithParam<MatrixCase> {
  protected:
    void SetUp() override {
        ws = std::make_unique<e2e::Workspace>(GetParam().name);
        old = e2e::ExpectedFlash(kCpu, e2e::MakeFirmware(kCpu, 96 * 1024, 99));
        ASSERT_TRUE(testsupport::WriteFile(ws->folder + "old.bin", old));
        // A small image of two sectors: the line rate makes a run slow.
        const Model model = ModelOf(GetParam().image);
        ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware(kCpu, 6000, 61), model.file));
        if (GetParam().image == Image::kFixed) {
            ASSERT_TRUE(testsupport::WriteFile(ws->folder + "system_config.ini",
                                               "[config]\r\nbinfile=fw.img\r\n"));
        } else {
            for (const char* lib : {"libZANUpdate.so", "libCodeBook.so"})
                std::filesystem::copy_file(Bin(lib), ws->folder + lib);
        }
    }

    void TearDown() override {
        for (auto& sim : sims) sim->Signal(SIGTERM);
    }

    // plcsim on the field path with `flash` loaded; the device the updater opens.
    std::string StartPlc(const Bytes& flash) {
        const std::string n = std::to_string(sims.size());
        testsupport::WriteFile(ws->folder + "load" + n + ".bin", flash);
        std::vector<std::string> argv = {Bin("plcsim"),
                                         "--cpu",
                                         kCpu,
                                         "--model-name",
                                         ModelOf(GetParam().image).name,
                                         "--load",
                                         ws->folder + "load" + n + ".bin",
                                         "--dump",
                                         ws->folder + "dump" + n + ".bin"};
        for (const auto& o : e2e::FieldLine()) argv.push_back(o);
        sims.push_back(std::make_unique<Process>(argv));
        if (!sims.back()->WaitFor("\n", 30s)) return {};
        const std::string& out = sims.back()->Output();
        return out.substr(0, out.find('\n'));
    }

    // The devices of `ptys` as the case reaches them, comma-separated.
    std::string Devices(const std::vector<std::string>& ptys) {
        if (GetParam().port == Port::kPty) {
            std::string devices;
            for (const auto& p : ptys) devices += (devices.empty() ? "" : ",") + p;
            return devices;
        }
        std::vector<nettest::Served> served;
        for (const auto& p : ptys) served.push_back({p, nettest::Mode::Rfc2217});
        server = std::make_unique<nettest::Ser2net>(ws->folder, served, "115200n81");
        std::string urls;
        for (std::size_t i = 0; i < ptys.size(); ++i)
            urls += (urls.empty() ? "" : ",") + server->At(static_cast<int>(i)).Url();
        return urls;
    }

    std::unique_ptr<Process> RunCli(const std::string& devices, std::vector<std::string> options) {
        std::vector<std::string> argv = {Bin("flashupdate-cli"), "--device", devices, "--folder",
                                         ws->folder};
        argv.insert(argv.end(), options.begin(), options.end());
        auto cli = std::make_unique<Process>(argv);
        status = cli->Wait(300s);
        output = cli->Output();
        return cli;
    }

    // Ends simulator `i`; its whole flash.
    Bytes FlashOf(std::size_t i) {
        sims[i]->Signal(SIGTERM);
        EXPECT_EQ(sims[i]->Wait(60s), 0) << sims[i]->Output();
        return testsupport::ReadBytes(ws->folder + "dump" + std::to_string(i) + ".bin");
    }

    // `part` over erased flash.
    static Bytes OverErased(const Bytes& part) {
        Bytes flash(512 * 1024, 0xFF);
        std::copy(part.begin(), part.end(), flash.begin());
        return flash;
    }

    // Where an --image case finds its file: outside the program folder.
    std::string Outside(const std::string& name) {
        const std::string dir = ws->folder + "outside/";
        std::filesystem::create_directories(dir);
        return dir + name;
    }

    std::unique_ptr<e2e::Workspace> ws;
    Bytes old;  // the old firmware each PLC holds before the run
    std::vector<std::unique_ptr<Process>> sims;
    std::unique_ptr<nettest::Ser2net> server;
    int status = -1;
    std::string output;
};

TEST_P(FieldMatrix, EndsAsTheFlashSays) {
    const MatrixCase& c = GetParam();
    const Bytes written = OverErased(e2e::ExpectedFlash(kCpu, ws->firmware));
    const bool verifying = c.op == Op::kVerifyOnly;
    std::vector<std::string> ptys = {StartPlc(verifying ? written : old)};
    if (c.op == Op::kTwo) ptys.push_back(StartPlc(old));
    for (const auto& p : ptys) ASSERT_FALSE(p.empty());
    const std::string devices = Devices(ptys);

    std::vector<std::string> options;
    switch (c.op) {
        case Op::kImageHex: {
            const std::string hex = Outside("fw.hex");
            ASSERT_EQ(testsupport::RunShell("srec_cat " + ws->folder + "fw.bin -binary -o " + hex +
                                            " -intel")
                          .status,
                      0);
            options = {"--image", hex};
            break;
        }
        case Op::kImageBin:
            std::filesystem::copy_file(ws->folder + "fw.bin", Outside("fw.bin"));
            options = {"--image", Outside("fw.bin")};
            break;
        case Op::kImageFile:
            std::filesystem::rename(ws->folder + "fw.img", Outside("fw.img"));
            options = {"--image", Outside("fw.img")};
            break;
        case Op::kRead:
            options = {"--read", ws->folder + "read.bin", "--range", "0:0x2000"};
            break;
        case Op::kVerifyOnly:
            options = {"--verify-only"};
            break;
        case Op::kDetect:
            options = {"--detect"};
            break;
        case Op::kBlank:
            options = {"--blank-check"};
            break;
        case Op::kUpdate:
        case Op::kTwo:
            break;
    }
    RunCli(devices, options);
    const std::string log = output + (server ? server->Log() : "");

    switch (c.op) {
        case Op::kUpdate:
        case Op::kImageHex:
        case Op::kImageBin:
        case Op::kImageFile:
        case Op::kTwo:
            EXPECT_EQ(status, 0) << log;
            for (std::size_t i = 0, at = 0; i < sims.size(); ++i, ++at) {
                at = output.find(kSuccess, at);
                ASSERT_NE(at, std::string::npos) << "success " << i + 1 << " missing\n" << log;
            }
            for (std::size_t i = 0; i < sims.size(); ++i)
                EXPECT_TRUE(FlashOf(i) == written) << "PLC " << i << ": flash is not the image";
            return;
        case Op::kRead:
            EXPECT_EQ(status, 0) << log;
            EXPECT_EQ(testsupport::ReadBytes(ws->folder + "read.bin"),
                      Bytes(old.begin(), old.begin() + 0x2000));
            break;
        case Op::kVerifyOnly:
            EXPECT_EQ(status, 0) << log;
            EXPECT_NE(output.find("[OK] Verify Succeed: the flash 0x00000100-0x0000176F"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(FlashOf(0) == written) << "verify-only changed the flash";
            return;
        case Op::kDetect:
            EXPECT_EQ(status, 0) << log;
            for (const char* line : {"model: DEMO-PLC\n", "part ID: 0x26013F37 (LPC1768)\n",
                                     "left in: its firmware, restarted with G "})
                EXPECT_NE(output.find(line), std::string::npos) << line << log;
            break;
        case Op::kBlank:
            EXPECT_EQ(status, 3) << log;
            EXPECT_NE(output.find("[ERR] Not blank: the flash holds 0x10008000 at 0x00000000 "
                                  "(sector 0 of 0-29)"),
                      std::string::npos)
                << log;
            break;
    }
    EXPECT_TRUE(FlashOf(0) == OverErased(old)) << "the old firmware changed";
}

constexpr Port kPty = Port::kPty;
constexpr Port kNet = Port::kRfc2217;

INSTANTIATE_TEST_SUITE_P(
    Field, FieldMatrix,
    ::testing::Values(
        MatrixCase{"update_fixed_pty", Op::kUpdate, Image::kFixed, kPty},
        MatrixCase{"update_fixed_rfc2217", Op::kUpdate, Image::kFixed, kNet},
        MatrixCase{"update_model_erases_all_pty", Op::kUpdate, Image::kModelErasesAll, kPty},
        MatrixCase{"update_model_erases_all_rfc2217", Op::kUpdate, Image::kModelErasesAll, kNet},
        MatrixCase{"update_model_skips_erase_pty", Op::kUpdate, Image::kModelSkipsErase, kPty},
        MatrixCase{"update_model_skips_erase_rfc2217", Op::kUpdate, Image::kModelSkipsErase, kNet},
        MatrixCase{"image_hex_pty", Op::kImageHex, Image::kFixed, kPty},
        MatrixCase{"image_hex_rfc2217", Op::kImageHex, Image::kFixed, kNet},
        MatrixCase{"image_bin_pty", Op::kImageBin, Image::kFixed, kPty},
        MatrixCase{"image_bin_rfc2217", Op::kImageBin, Image::kFixed, kNet},
        MatrixCase{"image_file_pty", Op::kImageFile, Image::kFixed, kPty},
        MatrixCase{"image_file_rfc2217", Op::kImageFile, Image::kFixed, kNet},
        MatrixCase{"read_pty", Op::kRead, Image::kFixed, kPty},
        MatrixCase{"read_rfc2217", Op::kRead, Image::kFixed, kNet},
        MatrixCase{"verify_only_fixed_pty", Op::kVerifyOnly, Image::kFixed, kPty},
        MatrixCase{"verify_only_fixed_rfc2217", Op::kVerifyOnly, Image::kFixed, kNet},
        MatrixCase{"verify_only_model_pty", Op::kVerifyOnly, Image::kModelSkipsErase, kPty},
        MatrixCase{"verify_only_model_rfc2217", Op::kVerifyOnly, Image::kModelSkipsErase, kNet},
        MatrixCase{"detect_pty", Op::kDetect, Image::kFixed, kPty},
        MatrixCase{"detect_rfc2217", Op::kDetect, Image::kFixed, kNet},
        MatrixCase{"blank_check_pty", Op::kBlank, Image::kFixed, kPty},
        MatrixCase{"blank_check_rfc2217", Op::kBlank, Image::kFixed, kNet},
        MatrixCase{"two_plcs_pty", Op::kTwo, Image::kFixed, kPty},
        MatrixCase{"two_plcs_rfc2217", Op::kTwo, Image::kFixed, kNet}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
