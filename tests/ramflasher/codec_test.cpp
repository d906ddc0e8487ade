// The compressed writes and the frames: our LZ4 encoder read back by
// liblz4, the program's own decoder (the C that runs on the chip) against
// liblz4's encoder and against damaged blocks, the program's SHA-256 against
// the system's, and the SLIP frames in pieces and damaged.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <random>
#include <vector>

#include "flasher/protocol.h"
#include "link/SlipFrames.h"
#include "platform/Sha256.h"
#include "protocol/Lz4Block.h"
#include "support/FirmwareLike.h"

extern "C" {
int32_t Lz4Decode(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outCapacity);
void Sha256(const uint8_t* data, uint32_t length, uint8_t* digest);
}

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

struct Sample {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    samples.push_back({"firmware", testsupport::FirmwareLike(4096, 4096, 7)});
    samples.push_back({"firmware end", testsupport::FirmwareLike(4096, 1500, 8)});
    samples.push_back({"random", RandomBytes(4096, 9)});
    samples.push_back({"erased", std::vector<std::uint8_t>(4096, 0xFF)});
    samples.push_back({"short", {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1}});
    samples.push_back({"one byte", {0x42}});
    samples.push_back({"long runs", std::vector<std::uint8_t>(512, 0)});
    return samples;
}

TEST(Lz4Block, OurBlocksDecodeWithLiblz4AndTheProgramsDecoder) {
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.name);
        const std::vector<std::uint8_t> packed = Lz4CompressBlock(s.bytes.data(), s.bytes.size());
        std::vector<std::uint8_t> back(s.bytes.size() + 16);
        const int n = LZ4_decompress_safe(
            reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(back.data()),
            static_cast<int>(packed.size()), static_cast<int>(back.size()));
        ASSERT_EQ(n, static_cast<int>(s.bytes.size()));
        back.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(back, s.bytes);
        std::vector<std::uint8_t> chip(s.bytes.size());
        EXPECT_EQ(Lz4Decode(packed.data(), static_cast<uint32_t>(packed.size()), chip.data(),
                            static_cast<uint32_t>(chip.size())),
                  static_cast<int32_t>(s.bytes.size()));
        EXPECT_EQ(chip, s.bytes);
    }
    // Firmware compresses about as well as liblz4's own fast mode does it;
    // the erased block to almost nothing.
    const auto firmware = testsupport::FirmwareLike(4096, 4096, 7);
    std::vector<char> theirs(LZ4_compressBound(4096));
    const int theirSize =
        LZ4_compress_default(reinterpret_cast<const char*>(firmware.data()), theirs.data(), 4096,
                             static_cast<int>(theirs.size()));
    const std::size_t ours = Lz4CompressBlock(firmware.data(), firmware.size()).size();
    EXPECT_LT(ours, 4096u * 9 / 10);
    EXPECT_LE(ours, static_cast<std::size_t>(theirSize) * 11 / 10);
    const std::vector<std::uint8_t> erased(4096, 0xFF);
    EXPECT_LT(Lz4CompressBlock(erased.data(), erased.size()).size(), 40u);
}

TEST(Lz4Block, TheProgramsDecoderReadsLiblz4sBlocksAndRefusesDamagedOnes) {
    const auto firmware = testsupport::FirmwareLike(4096, 4096, 11);
    std::vector<char> packed(LZ4_compressBound(4096));
    const int size = LZ4_compress_HC(reinterpret_cast<const char*>(firmware.data()), packed.data(),
                                     4096, static_cast<int>(packed.size()), 9);
    ASSERT_GT(size, 0);
    packed.resize(static_cast<std::size_t>(size));
    const auto* in = reinterpret_cast<const uint8_t*>(packed.data());
    std::vector<std::uint8_t> out(4096);
    ASSERT_EQ(Lz4Decode(in, static_cast<uint32_t>(size), out.data(), 4096), 4096);
    EXPECT_EQ(out, firmware);

    // Too small an output, a cut block, an offset before the start: refused
    // without writing past the buffer (the canary stays).
    std::vector<std::uint8_t> small(4096 + 1, 0xA5);
    EXPECT_EQ(Lz4Decode(in, static_cast<uint32_t>(size), small.data(), 4095), -1);
    EXPECT_EQ(small[4095], 0xA5);
    EXPECT_EQ(Lz4Decode(in, static_cast<uint32_t>(size) / 2, out.data(), 4096), -1);
    const std::uint8_t badOffset[] = {0x14, 'a', 0x05, 0x00, 0x50, 'x', 'y', 'z', 'w', 'v'};
    EXPECT_EQ(Lz4Decode(badOffset, sizeof badOffset, out.data(), 4096), -1);
    const std::uint8_t hugeLiterals[] = {0xF0, 0xFF, 0xFF, 0xFF, 0x10};
    EXPECT_EQ(Lz4Decode(hugeLiterals, sizeof hugeLiterals, out.data(), 4096), -1);
}

TEST(Sha256, TheProgramsDigestIsTheSystems) {
    for (const std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 4096u, 32768u}) {
        SCOPED_TRACE(n);
        const auto bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
        platform::Sha256Digest system{};
        ASSERT_TRUE(platform::Sha256(bytes.data(), bytes.size(), system));
        std::uint8_t chip[32];
        Sha256(bytes.data(), static_cast<uint32_t>(n), chip);
        EXPECT_EQ(std::vector<std::uint8_t>(chip, chip + 32),
                  std::vector<std::uint8_t>(system.begin(), system.end()));
    }
}

TEST(SlipFrames, FramesSurviveAnyCutAndDamageIsSeen) {
    const std::vector<std::uint8_t> body = {0x04, 7, RF_SLIP_END, RF_SLIP_ESC, 0x00, RF_SLIP_END};
    const std::vector<std::uint8_t> wire = SlipFrame(body);
    // Noise before, two frames, delivered a byte at a time.
    std::vector<std::uint8_t> stream = {0x55, 0x13};
    stream.insert(stream.end(), wire.begin(), wire.end());
    stream.insert(stream.end(), wire.begin(), wire.end());
    SlipFrameReader reader(64);
    std::vector<SlipFrameReader::Frame> got;
    for (const std::uint8_t byte : stream) {
        for (auto& f : reader.Feed(&byte, 1)) got.push_back(std::move(f));
    }
    ASSERT_EQ(got.size(), 2u);
    for (const auto& f : got) {
        EXPECT_TRUE(f.good);
        EXPECT_EQ(f.body, body);
    }

    struct Damage {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    for (const Damage& d : {Damage{"flipped bit", 3, 0x00}, Damage{"bad escape", 4, 0x00}}) {
        SCOPED_TRACE(d.name);
        std::vector<std::uint8_t> bad = wire;
        if (std::string(d.name) == "flipped bit") {
            bad[d.at] ^= 0x10;
        } else {
            // An escape followed by a byte that is neither ESC_END nor ESC_ESC.
            bad[d.at] = RF_SLIP_ESC;
            bad[d.at + 1] = 0x42;
        }
        SlipFrameReader one(64);
        const auto frames = one.Feed(bad.data(), bad.size());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_FALSE(frames[0].good);
    }
    // A frame longer than the reader takes is a bad frame, not an overrun.
    SlipFrameReader tiny(4);
    const auto frames = tiny.Feed(wire.data(), wire.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].good);
}

}  // namespace
