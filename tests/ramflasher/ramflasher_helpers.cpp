#include <chrono>
#include <thread>

#include "RamFlasherRun.h"
#include "flasher/FlasherImages.h"
#include "link/COM.h"
#include "protocol/RamProgramLoader.h"
#include "support/ChildProcess.h"
#include "support/FirmwareLike.h"
#include "support/Scratch.h"

namespace ramtest {

Chip ChipNamed(const std::string& cpu) {
    if (cpu == "LPC2364") return {cpu, 8, 3, true};
    if (cpu == "LPC1765") return {cpu, 16, 6, false};
    return {cpu, 16, 14, false};
}

std::vector<std::uint8_t> ImageFor(const Chip& chip, std::uint32_t used, std::uint32_t seed) {
    std::vector<std::uint8_t> flash = testsupport::FirmwareLike(chip.FlashSize(), used, seed);
    const auto word = [&flash](int i) {
        std::uint32_t w = 0;
        for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(flash[4 * i + b]) << (8 * b);
        return w;
    };
    // The eight vector words add up to 0: word 7 on a Cortex-M, the ARM7's
    // reserved vector (word 5) there.
    const int balance = chip.arm7 ? 5 : 7;
    std::uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        if (i != balance) sum += word(i);
    }
    const std::uint32_t value = 0u - sum;
    for (int b = 0; b < 4; ++b)
        flash[4 * balance + b] = static_cast<std::uint8_t>(value >> (8 * b));
    return flash;
}

std::vector<SectorTarget> SectorsOf(const Chip& chip, const std::vector<std::uint8_t>& flash) {
    std::vector<SectorTarget> sectors;
    std::uint32_t address = 0;
    for (int i = 0; i < chip.smallSectors + chip.largeSectors; ++i) {
        const std::uint32_t size = i < chip.smallSectors ? 4096u : 32768u;
        SectorTarget s;
        s.address = address;
        s.bytes.assign(flash.begin() + address, flash.begin() + address + size);
        sectors.push_back(std::move(s));
        address += size;
    }
    return sectors;
}

std::vector<std::uint8_t> Whole(const std::vector<SectorTarget>& sectors) {
    std::vector<std::uint8_t> whole;
    for (const SectorTarget& s : sectors) whole.insert(whole.end(), s.bytes.begin(), s.bytes.end());
    return whole;
}

namespace {

// Autobaud as a host does it: "?", "Synchronized", the crystal.
bool Synchronize(ILinkPort& port) {
    const auto send = [&port](const std::string& text) {
        port.WriteAhead(reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<int>(text.size()));
    };
    const auto await = [&port](const std::string& text) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            if (port.WaitInput(100) <= 0) continue;
            std::uint8_t buffer[256];
            const int n = port.Read(buffer, sizeof buffer);
            if (n > 0) got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
        }
        return got.find(text) != std::string::npos;
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        send("?");
        if (await("Synchronized")) {
            send("Synchronized\r\n");
            if (!await("OK")) return false;
            send("12000\r\n");
            return await("OK");
        }
    }
    return false;
}

void OneUpdate(ILinkPort& port, const platform::PortAddress& address,
               const std::vector<SectorTarget>& sectors, const UpdateSetup& setup, const Chip& chip,
               Update* update) {
    const LineSettings line{115200, 'N', 8, 1};
    if (!port.Open(address, line)) {
        update->problem = "the port did not open";
        return;
    }
    const auto trace = [](const std::string&) {};
    const RamProgramLoad load =
        LoadAndStartRamProgram(port, FlasherImageFor(chip.arm7), 115200, trace);
    update->loaded = load.started;
    update->problem = load.problem;
    if (!update->loaded) return;
    RamFlasherLink link(port, address, line, trace);
    RamFlasherInfo info;
    update->ready = link.WaitReady(3000, &info);
    if (!update->ready) {
        update->problem = link.Problem();
        return;
    }
    update->baud = setup.baud == 115200 ? 115200 : link.ChangeBaud(setup.baud);
    RamFlasherPlan plan;
    plan.sectors = sectors;
    plan.compareOnly = setup.compareOnly;
    update->outcome = RunRamFlasherUpdate(link, info, plan, nullptr, trace);
    update->resends += link.Resends();
}

}  // namespace

Update RunUpdate(const Chip& chip, const std::vector<SectorTarget>& sectors,
                 const UpdateSetup& setup) {
    testsupport::Scratch scratch("ramflasher");
    const std::string dump = scratch.Path() + "flash.bin";
    const std::string log = scratch.Path() + "plcsim.log";
    std::vector<std::string> args = {"--cpu",  chip.cpu, "--start", "bootloader", "--synchronized",
                                     "--baud", "115200", "--dump",  dump};
    args.insert(args.end(), setup.simArgs.begin(), setup.simArgs.end());
    Update update;
    {
        testsupport::SimProcess sim(args, log);
        platform::PortAddress address;
        address.kind = platform::PortAddress::Kind::kSerial;
        address.number = 1;
        address.device = sim.Path();
        CCOM port;
        OneUpdate(port, address, sectors, setup, chip, &update);
        if (setup.retryAfterFailure && !update.outcome.ok) {
            port.Close();
            // The chip powers up after the cut; as the updater's next run, the
            // host synchronises with its boot ROM again.
            const LineSettings line{115200, 'N', 8, 1};
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (testsupport::ReadFile(log).find("power-up") == std::string::npos &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (port.Open(address, line) && Synchronize(port)) {
                Update again;
                OneUpdate(port, address, sectors, setup, chip, &again);
                update.outcome = again.outcome;
                update.resends += again.resends;
            }
        }
        port.Close();
        sim.Stop();
    }
    update.flash = testsupport::ReadBytes(dump);
    update.simLog = testsupport::ReadFile(log);
    return update;
}

}  // namespace ramtest
