// The image a run uses is the one it was told to use: --expect-sha256
// refuses any other before it is written, checked on the bytes each read of
// the file brought; and the report's image hash is that of the bytes the run
// loaded, also when the file is swapped under the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/MinisignTool.h"
#include "support/PlcsimLog.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;
using nlohmann::json;
namespace fs = std::filesystem;

// The hash as sha256sum, an independent tool, prints it.
std::string Sha256Sum(const std::string& path) {
    const auto sum = testsupport::RunShell("sha256sum '" + path + "'");
    return sum.status == 0 ? sum.output.substr(0, 64) : std::string();
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ApprovedImage : public e2e::UpdateEndToEnd {
  protected:
    // Packs `firmware` as `name` in the program folder; ws->firmware stays
    // the image the test expects in the flash.
    void PackOther(const std::vector<std::uint8_t>& firmware, const std::string& name) {
        const std::vector<std::uint8_t> kept = ws->firmware;
        ASSERT_TRUE(ws->PackImage(firmware, "packing.img"));
        fs::rename(ws->folder + "packing.img", ws->folder + name);
        ws->firmware = kept;
    }

    // The file `from` takes the place of `to` at once, as a copy onto a
    // share replaces a file.
    void Swap(const std::string& from, const std::string& to) {
        fs::rename(ws->folder + from, ws->folder + to);
    }

    json ReportRow() const {
        return json::parse(FirstLine(ws->folder + "report.jsonl"), nullptr, false);
    }
};

// The report's image_sha256 and image_bytes are those of the bytes the run
// loaded and wrote, not of the file found there when the row is written.
TEST_F(ApprovedImage, ASwappedImageFileIsReportedByTheBytesLoaded) {
    PackOther(e2e::MakeFirmware("LPC1768", 40 * 1024, 12), "other.img");
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 40 * 1024, 11)));
    const std::string loaded = Sha256Sum(ws->folder + "fw.img");
    const auto loadedBytes = fs::file_size(ws->folder + "fw.img");
    ASSERT_NE(loaded, Sha256Sum(ws->folder + "other.img"));
    // In its bootloader already (a shortcut): the test is about the file.
    const std::string pty = StartSim({"--cpu", "LPC1768", "--start", "bootloader"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img", "--report",
                              ws->folder + "report.jsonl"});
    ASSERT_TRUE(cli->WaitFor("  program  ", 120s)) << cli->Output();
    Swap("other.img", "fw.img");
    ASSERT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
    const json row = ReportRow();
    ASSERT_TRUE(row.is_object()) << FirstLine(ws->folder + "report.jsonl");
    EXPECT_EQ(row["image_sha256"], loaded) << row;
    EXPECT_EQ(row["image_bytes"], loadedBytes) << row;
}

// --expect-sha256 with an image given by name or path: any other image is
// refused before the port is opened, the one expected is written.
TEST_F(ApprovedImage, ExpectSha256RefusesAnyOtherImageBeforeThePortOpens) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 6000, 21)));
    Process unpack(
        {Bin("imagepack"), "unpack", ws->folder + "fw.img", "-o", ws->folder + "fw.hex"});
    ASSERT_EQ(unpack.Wait(60s), 0) << unpack.Output();
    const std::string image = Sha256Sum(ws->folder + "fw.img");
    const std::string hex = Sha256Sum(ws->folder + "fw.hex");
    const std::string other(64, 'a');
    const struct {
        std::string given;  // --image
        std::string name;   // as the refusal names it
        std::string hash;   // its SHA-256
    } cases[] = {
        {"fw.img", "fw.img", image},
        {ws->folder + "fw.hex", "fw.hex", hex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // In its bootloader already (a shortcut): the test is about the image.
        const std::string pty =
            StartSim({"--cpu", "LPC1768", "--start", "bootloader", "--verbose"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", c.given, "--expect-sha256",
                                  other, "--report", ws->folder + "report.jsonl"});
        EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
        EXPECT_NE(cli->Output().find("Image refused: " + c.name + " has SHA-256 " + c.hash +
                                     ", not the expected " + other +
                                     " (--expect-sha256). Nothing was sent to the PLC."),
                  std::string::npos)
            << cli->Output();
        EXPECT_EQ(cli->Output().find("COMM port opend!"), std::string::npos) << cli->Output();
        EXPECT_EQ(ReportRow()["image_sha256"], c.hash);
        fs::remove(ws->folder + "report.jsonl");
        sim->Signal(SIGTERM);
        ASSERT_EQ(sim->Wait(60s), 0);
        EXPECT_EQ(testsupport::WireBytes(sim->Output()).first.size(), 0u)
            << "the PLC received bytes";
    }
    // The expected image, named in capitals as some tools print it, is written.
    const std::string pty = StartSim({"--cpu", "LPC1768", "--start", "bootloader"});
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", ws->folder + "fw.hex",
                              "--expect-sha256", Upper(hex)});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
}

// An image chosen by the PLC's model is checked as soon as the model names
// it, and again on the bytes loaded for the chip: an image changed on the
// share during the wait for the bootloader is refused before the erase.
TEST_F(ApprovedImage, AModelsImageIsCheckedWhenChosenAndOnTheBytesLoaded) {
    for (const char* lib : {"libZANUpdate.so", "libCodeBook.so"})
        ASSERT_TRUE(testsupport::WriteFile(ws->folder + lib, testsupport::ReadBytes(Bin(lib))));
    PackOther(e2e::MakeFirmware("LPC1768", 8000, 32), "changed.img");
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 8000, 31), "zan18acr_v2.bin"));
    const std::string approved = Sha256Sum(ws->folder + "zan18acr_v2.bin");
    const std::string changed = Sha256Sum(ws->folder + "changed.img");
    const std::string refusal = "Image refused: zan18acr_v2.bin has SHA-256 ";

    // Not the expected image from the start: refused when the model chose it,
    // before the PLC is stopped.
    std::string pty = StartSimWithOldFirmware("LPC1768", {"--model-name", "ZAN-18AC-R"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--expect-sha256", changed});
    EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
    EXPECT_NE(cli->Output().find(refusal + approved + ", not the expected " + changed +
                                 " (--expect-sha256). The PLC was not stopped."),
              std::string::npos)
        << cli->Output();
    EXPECT_EQ(cli->Output().find("wait for bootloader"), std::string::npos) << cli->Output();
    ExpectOldFirmwareUntouched();

    // Swapped while the PLC restarts into its bootloader: the load refuses it.
    pty = StartSimWithOldFirmware("LPC1768", {"--model-name", "ZAN-18AC-R"});
    ASSERT_FALSE(pty.empty());
    cli = StartCli(pty, {"--expect-sha256", approved, "--report", ws->folder + "report.jsonl"});
    ASSERT_TRUE(cli->WaitFor("wait for bootloader", 120s)) << cli->Output();
    Swap("changed.img", "zan18acr_v2.bin");
    EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
    EXPECT_NE(cli->Output().find(refusal + changed + ", not the expected " + approved +
                                 " (--expect-sha256). Nothing was erased."),
              std::string::npos)
        << cli->Output();
    EXPECT_EQ(ReportRow()["image_sha256"], changed);
    ExpectOldFirmwareUntouched();
}

// With the plant's keys in system_config.ini and require_signature=yes, an
// image reaches the PLC only with a minisign signature by one of them:
// unsigned, changed after signing or signed by another key, it is refused
// before the port is opened. During a key rollover both keys are trusted,
// and the report names the key that signed what was written.
TEST_F(ApprovedImage, OnlyAnImageSignedByATrustedKeyReachesThePlc) {
    const std::string keys = ws->folder + "keys/";
    fs::create_directory(keys);
    const auto retiring = testsupport::MakeMinisignKey(keys, "plant-2025");
    const auto current = testsupport::MakeMinisignKey(keys, "plant-2026");
    const auto foreign = testsupport::MakeMinisignKey(keys, "foreign");
    ASSERT_FALSE(foreign.publicKey.empty()) << "minisign -G failed";
    std::ofstream(ws->folder + "system_config.ini")
        << "[config]\r\ntrusted_keys=" << retiring.publicKey << ", " << current.publicKey
        << "\r\nrequire_signature=yes\r\n";
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 6000, 41)));
    for (const char* name : {"unsigned.img", "tampered.img", "foreign.img", "signed.img"})
        fs::copy_file(ws->folder + "fw.img", ws->folder + name);
    Process unpack({Bin("imagepack"), "unpack", ws->folder + "fw.img", "-o", keys + "fw.hex"});
    ASSERT_EQ(unpack.Wait(60s), 0) << unpack.Output();
    ASSERT_TRUE(testsupport::MinisignSign(current, ws->folder + "signed.img"));
    ASSERT_TRUE(testsupport::MinisignSign(retiring, keys + "fw.hex"));
    ASSERT_TRUE(testsupport::MinisignSign(foreign, ws->folder + "foreign.img"));
    ASSERT_TRUE(testsupport::MinisignSign(current, ws->folder + "tampered.img"));
    // A byte after the last element: the image loads as before, but it is
    // not the file that was signed.
    std::ofstream(ws->folder + "tampered.img", std::ios::binary | std::ios::app) << '\0';

    const struct {
        const char* image;
        std::string refusal;
    } refused[] = {
        {"unsigned.img",
         "Image refused: unsigned.img is not signed: there is no "
         "unsigned.img.minisig beside it"},
        {"tampered.img",
         "Image refused: the signature tampered.img.minisig does not match "
         "tampered.img: the image was changed after it was signed"},
        {"foreign.img", "Image refused: foreign.img is signed by key " + foreign.id +
                            ", which trusted_keys in system_config.ini does not name."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.image);
        // In its bootloader already (a shortcut): the test is about the image.
        const std::string pty =
            StartSim({"--cpu", "LPC1768", "--start", "bootloader", "--verbose"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", c.image});
        EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
        EXPECT_NE(cli->Output().find(c.refusal), std::string::npos) << cli->Output();
        EXPECT_NE(cli->Output().find("Nothing was sent to the PLC."), std::string::npos);
        sim->Signal(SIGTERM);
        ASSERT_EQ(sim->Wait(60s), 0);
        EXPECT_EQ(testsupport::WireBytes(sim->Output()).first.size(), 0u)
            << "the PLC received bytes";
    }

    const struct {
        std::string image;
        std::string signer;
    } passed[] = {{"signed.img", current.id}, {keys + "fw.hex", retiring.id}};
    for (const auto& c : passed) {
        SCOPED_TRACE(c.image);
        const std::string pty = StartSim({"--cpu", "LPC1768", "--start", "bootloader"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", c.image, "--report",
                                  ws->folder + "report.jsonl"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        ExpectFlashed("LPC1768");
        EXPECT_EQ(ReportRow()["image_signer"], c.signer) << FirstLine(ws->folder + "report.jsonl");
        fs::remove(ws->folder + "report.jsonl");
    }
}

// An image chosen by the PLC's model is checked for its signature as soon
// as the model names it: unsigned, changed after signing or signed by another
// key, it is refused while the PLC still runs its program (the model request
// is all it received: no stop frame, no restart into its bootloader); signed
// by the plant's key, it is written and the report names that key.
TEST_F(ApprovedImage, AModelsImageMustBeSignedBeforeThePlcIsStopped) {
    for (const char* lib : {"libZANUpdate.so", "libCodeBook.so"})
        ASSERT_TRUE(testsupport::WriteFile(ws->folder + lib, testsupport::ReadBytes(Bin(lib))));
    const std::string keys = ws->folder + "keys/";
    fs::create_directory(keys);
    const auto plant = testsupport::MakeMinisignKey(keys, "plant");
    const auto foreign = testsupport::MakeMinisignKey(keys, "foreign");
    ASSERT_FALSE(foreign.publicKey.empty()) << "minisign -G failed";
    std::ofstream(ws->folder + "system_config.ini")
        << "[config]\r\ntrusted_keys=" << plant.publicKey << "\r\nrequire_signature=yes\r\n";
    const std::string image = ws->folder + "zan18acr_v2.bin";

    const struct {
        const char* name;
        const testsupport::MinisignKeyPair* signer;  // nullptr: no signature
        bool tampered;                               // a byte added after signing
        std::string refusal;
    } refused[] = {
        {"unsigned", nullptr, false,
         "Image refused: zan18acr_v2.bin is not signed: there is no zan18acr_v2.bin.minisig "
         "beside it"},
        {"tampered", &plant, true,
         "Image refused: the signature zan18acr_v2.bin.minisig does not match zan18acr_v2.bin: "
         "the image was changed after it was signed"},
        {"foreign", &foreign, false,
         "Image refused: zan18acr_v2.bin is signed by key " + foreign.id +
             ", which trusted_keys in system_config.ini does not name."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        fs::remove(image + ".minisig");
        ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 6000, 51), "zan18acr_v2.bin"));
        if (c.signer != nullptr) {
            ASSERT_TRUE(testsupport::MinisignSign(*c.signer, image));
        }
        if (c.tampered) std::ofstream(image, std::ios::binary | std::ios::app) << '\0';
        const std::string pty =
            StartSimWithOldFirmware("LPC1768", {"--verbose", "--model-name", "ZAN-18AC-R"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {});
        EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
        EXPECT_NE(cli->Output().find(c.refusal), std::string::npos) << cli->Output();
        EXPECT_NE(cli->Output().find("The PLC was not stopped."), std::string::npos)
            << cli->Output();
        ExpectOldFirmwareUntouched();
        const std::string received = testsupport::WireBytes(sim->Output()).first;
        EXPECT_NE(received.find(testsupport::kModelFrame), std::string::npos) << received;
        EXPECT_EQ(received.find(testsupport::kStopFrame), std::string::npos) << received;
        EXPECT_EQ(received.find(testsupport::kEnterIspFrame), std::string::npos) << received;
    }

    fs::remove(image + ".minisig");
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 6000, 52), "zan18acr_v2.bin"));
    ASSERT_TRUE(testsupport::MinisignSign(plant, image));
    const std::string pty = StartSimWithOldFirmware("LPC1768", {"--model-name", "ZAN-18AC-R"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--report", ws->folder + "report.jsonl"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
    EXPECT_EQ(ReportRow()["image_signer"], plant.id) << FirstLine(ws->folder + "report.jsonl");
}

}  // namespace
