// imagepack: makes firmware image files from Intel HEX or raw binary, turns
// them back into Intel HEX, and shows what the updater would flash.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImagePack.h"

namespace {

// The usage text goes to stderr with each usage error and to stdout for -h or --help.
const char* const kUsage =
    "usage:\n"
    "  imagepack pack FILE.hex -o IMAGE [--seed N]\n"
    "  imagepack pack --binary FILE.bin --address ADDR -o IMAGE [--seed N]\n"
    "  imagepack unpack IMAGE -o FILE.hex\n"
    "  imagepack info IMAGE [--cpu lpc1768|lpc1765|lpc2364|lpc1788]\n"
    "Records hold 16 data bytes at 16-byte aligned addresses. --seed makes the\n"
    "filler, and so the whole file, reproducible. ADDR is decimal or 0x hex.\n";

// Exit status is 2 for a usage error, 1 for a failed job (Fail) and 0 for success.
int Usage(const std::string& problem) {
    std::cerr << "imagepack: " << problem << "\n" << kUsage;
    return 2;
}

int Fail(const std::string& message) {
    std::cerr << "imagepack: " << message << "\n";
    return 1;
}

// True only when every byte was written and fclose succeeded; buffered write errors can first show
// at fclose. A partly written file is left in place on failure.
bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal: "0x1000" is 4096 and "010" is 8. A leading
// sign is refused because strtoull would accept "-" and wrap the value. The whole text must be
// consumed and be no greater than `limit`.
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > limit) return false;
    value = v;
    return true;
}

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    // lpc1768 is the CPU used when --cpu is not given.
    std::string cpu = "lpc1768";
    std::string address;
    std::string seed;
    bool binary = false;
};

// Flags may come in any order after the command.
bool ParseOptions(int argc, char** argv, Options& o, std::string& problem) {
    // Parsing starts at argv[2], after the command. The value lambda advances i past the value it
    // takes, and a repeated flag keeps its last value. A lone "-" is taken as an input file.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (arg == "-o" || arg == "--output") {
            if (!value(o.output)) return false;
        } else if (arg == "--cpu") {
            if (!value(o.cpu)) return false;
        } else if (arg == "--address") {
            if (!value(o.address)) return false;
        } else if (arg == "--seed") {
            if (!value(o.seed)) return false;
        } else if (arg == "--binary") {
            o.binary = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            problem = "unknown option " + arg;
            return false;
        } else {
            o.inputs.push_back(arg);
        }
    }
    // Zero or several inputs are refused for every command.
    if (o.inputs.size() != 1) {
        problem = "expected exactly one input file";
        return false;
    }
    return true;
}

int Pack(const Options& o) {
    if (o.output.empty()) return Usage("pack needs -o IMAGE");
    // Without --seed the generator is seeded from the clock's tick count cut to 32 bits, so the
    // filler and the file differ between runs.
    std::mt19937 random;
    if (!o.seed.empty()) {
        std::uint64_t seed = 0;
        if (!ParseNumber(o.seed, 0xFFFFFFFFu, seed)) return Usage("bad --seed " + o.seed);
        random.seed(static_cast<std::uint32_t>(seed));
    } else {
        random.seed(static_cast<std::uint32_t>(
            std::chrono::system_clock::now().time_since_epoch().count()));
    }

    std::uint64_t address = 0;
    if (o.binary) {
        if (o.address.empty()) return Usage("--binary needs --address ADDR");
        // The limit 0xFFFFFFFF makes the later cast to 32 bits lossless.
        if (!ParseNumber(o.address, 0xFFFFFFFFu, address)) {
            return Usage("bad --address " + o.address);
        }
    } else if (!o.address.empty()) {
        return Usage("--address is only for --binary input");
    }
    // An input without data, which would make the updater erase a PLC and
    // write nothing, is refused here, before any image exists.
    std::vector<HexSegment> segments;
    std::string error;
    if (!ReadPackInput(o.inputs[0], o.binary, static_cast<std::uint32_t>(address), segments,
                       error)) {
        return Fail(error);
    }
    // PackImage draws its filler from `random`, so the same seed and input give the same bytes.
    const std::vector<std::uint8_t> image = PackImage(segments, random);
    if (!WriteFile(o.output, image.data(), image.size())) {
        return Fail(o.output + ": cannot write the file");
    }
    return 0;
}

int Unpack(const Options& o) {
    if (o.output.empty()) return Usage("unpack needs -o FILE.hex");
    ImageContents contents;
    std::string error;
    if (!ReadImageFile(o.inputs[0], contents, error)) return Fail(error);
    std::vector<std::string> warnings;
    const std::string text = UnpackToHex(contents, warnings);
    // Warnings go to stderr prefixed with the input path; the job still succeeds and writes the
    // corrected text.
    for (const auto& w : warnings) std::cerr << "imagepack: " << o.inputs[0] << ": " << w << "\n";
    if (!WriteFile(o.output, text.data(), text.size())) {
        return Fail(o.output + ": cannot write the file");
    }
    return 0;
}

int Info(const Options& o) {
    // The CPU is checked here, before the image file is opened.
    if (LastSectorOfCpu(o.cpu) < 0) return Usage("unknown --cpu " + o.cpu);
    return PrintImageInfo(o.inputs[0], o.cpu, std::cout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (command != "pack" && command != "unpack" && command != "info") {
        return Usage("unknown command " + command);
    }
    Options options;
    std::string problem;
    if (!ParseOptions(argc, argv, options, problem)) return Usage(problem);
    // ParseOptions accepts every flag for every command, so the pack-only flags are rejected for
    // other commands after parsing.
    if (command != "pack" &&
        (options.binary || !options.address.empty() || !options.seed.empty())) {
        return Usage("--binary, --address and --seed are only for pack");
    }
    if (command == "pack") return Pack(options);
    if (command == "unpack") return Unpack(options);
    // Only "info" reaches this line, since the command was checked above.
    return Info(options);
}
