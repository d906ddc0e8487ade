#include "protocol/RamFlasherUpdate.h"

#include <algorithm>

#include "flasher/protocol.h"
#include "platform/Sha256.h"
#include "protocol/Lz4Block.h"

namespace {

// How long the chip may work on a request beyond the line's time: a real
// part erases a sector in up to 100 ms and hashes at about 200 KB a second.
constexpr int kEraseMsPerSector = 400;
constexpr int kHashMsPerKb = 5;
constexpr int kWriteMs = 200;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string StatusText(int status) { return "status " + std::to_string(status); }

class Updater {
  public:
    Updater(RamFlasherLink& link, const RamFlasherInfo& info, const RamFlasherProgress& progress,
            const std::function<void(const std::string&)>& trace)
        : m_link(link), m_info(info), m_progress(progress), m_trace(trace) {}

    // The chip's SHA-256 of a flash range; false with the outcome's problem.
    bool Hash(std::uint32_t address, std::uint32_t length, platform::Sha256Digest* digest) {
        std::vector<std::uint8_t> payload;
        Put32(payload, address);
        Put32(payload, length);
        RamFlasherReply reply;
        const int workMs = static_cast<int>(length / 1024) * kHashMsPerKb;
        if (!Ask(RF_HASH, payload, workMs, "hash", &reply)) return false;
        if (reply.data.size() != digest->size()) return Fail("hash: a short reply");
        std::copy(reply.data.begin(), reply.data.end(), digest->begin());
        return true;
    }

    bool Erase(int first, int last) {
        std::vector<std::uint8_t> payload;
        Put32(payload, static_cast<std::uint32_t>(first));
        Put32(payload, static_cast<std::uint32_t>(last));
        RamFlasherReply reply;
        return Ask(RF_ERASE, payload, (last - first + 1) * kEraseMsPerSector,
                   "erase of sectors " + std::to_string(first) + "-" + std::to_string(last),
                   &reply);
    }

    // One block; an erased block needs no write after the erase.
    bool WriteBlock(std::uint32_t address, const std::uint8_t* bytes, int size) {
        if (std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0xFF; })) {
            Done(size);
            return true;
        }
        std::vector<std::uint8_t> packed = Lz4CompressBlock(bytes, static_cast<std::size_t>(size));
        const bool raw = packed.size() >= static_cast<std::size_t>(size);
        std::vector<std::uint8_t> payload;
        Put32(payload, address);
        payload.push_back(static_cast<std::uint8_t>(size));
        payload.push_back(static_cast<std::uint8_t>(size >> 8));
        payload.push_back(raw ? RF_RAW : RF_LZ4);
        if (raw) {
            payload.insert(payload.end(), bytes, bytes + size);
        } else {
            payload.insert(payload.end(), packed.begin(), packed.end());
        }
        RamFlasherReply reply;
        if (!Ask(RF_WRITE, payload, kWriteMs, "write at " + std::to_string(address), &reply)) {
            return false;
        }
        m_outcome.bytesWritten += size;
        m_outcome.bytesSent += static_cast<long>(payload.size());
        Done(size);
        return true;
    }

    bool WriteSector(const SectorTarget& sector, bool vectorsLast) {
        const int block = m_info.blockSize;
        const int size = static_cast<int>(sector.bytes.size());
        // The vector table's block goes last: until it is in, the chip's
        // vector checksum is invalid and its boot ROM starts no code.
        for (int at = vectorsLast ? block : 0; at < size; at += block) {
            if (!WriteBlock(sector.address + static_cast<std::uint32_t>(at), &sector.bytes[at],
                            std::min(block, size - at))) {
                return false;
            }
        }
        return !vectorsLast ||
               WriteBlock(sector.address, sector.bytes.data(), std::min(block, size));
    }

    RamFlasherOutcome Run(const RamFlasherPlan& plan) {
        m_outcome.sectors = static_cast<int>(plan.sectors.size());
        std::vector<int> changed;
        for (std::size_t i = 0; i < plan.sectors.size(); ++i) {
            const SectorTarget& s = plan.sectors[i];
            platform::Sha256Digest chip{};
            platform::Sha256Digest wanted{};
            if (!Hash(s.address, static_cast<std::uint32_t>(s.bytes.size()), &chip))
                return m_outcome;
            platform::Sha256(s.bytes.data(), s.bytes.size(), wanted);
            if (chip != wanted) changed.push_back(static_cast<int>(i));
        }
        m_outcome.sectorsUnchanged = m_outcome.sectors - static_cast<int>(changed.size());
        if (m_trace) {
            m_trace("sectors unchanged: " + std::to_string(m_outcome.sectorsUnchanged) + " of " +
                    std::to_string(m_outcome.sectors));
        }
        if (changed.empty() || plan.compareOnly) {
            m_outcome.unchanged = changed.empty();
            m_outcome.ok = true;
            return m_outcome;
        }
        // Sector 0 holds the vector table: erased first whenever anything
        // changes, so that a cut anywhere leaves a chip that stays in its
        // boot ROM instead of starting a mix of old and new code.
        if (changed.front() != 0) changed.insert(changed.begin(), 0);
        for (const int s : changed) m_total += static_cast<long>(plan.sectors[s].bytes.size());
        if (!Erase(0, 0)) return m_outcome;
        for (std::size_t k = 1; k < changed.size();) {
            std::size_t run = k;
            while (run + 1 < changed.size() && changed[run + 1] == changed[run] + 1) ++run;
            if (!Erase(changed[k], changed[run])) return m_outcome;
            k = run + 1;
        }
        for (std::size_t k = 1; k < changed.size(); ++k) {
            if (!WriteSector(plan.sectors[changed[k]], false)) return m_outcome;
        }
        if (!WriteSector(plan.sectors[0], true)) return m_outcome;
        if (!CheckWholeFlash(plan)) return m_outcome;
        if (plan.startFirmware) {
            RamFlasherReply reply;
            if (!Ask(RF_START, {}, 0, "start", &reply)) return m_outcome;
        }
        m_outcome.ok = true;
        return m_outcome;
    }

  private:
    // Every sector's bytes against one hash of the whole flash.
    bool CheckWholeFlash(const RamFlasherPlan& plan) {
        std::vector<std::uint8_t> whole;
        for (const SectorTarget& s : plan.sectors)
            whole.insert(whole.end(), s.bytes.begin(), s.bytes.end());
        platform::Sha256Digest chip{};
        platform::Sha256Digest wanted{};
        if (!Hash(plan.sectors.front().address, static_cast<std::uint32_t>(whole.size()), &chip)) {
            return false;
        }
        platform::Sha256(whole.data(), whole.size(), wanted);
        if (chip != wanted)
            return Fail("the flash does not hold the image after writing (hash differs)");
        if (m_trace) m_trace("whole flash: hash equals the image's");
        return true;
    }

    bool Ask(std::uint8_t code, const std::vector<std::uint8_t>& payload, int workMs,
             const std::string& what, RamFlasherReply* reply) {
        if (!m_link.Request(code, payload, workMs, reply))
            return Fail(what + ": " + m_link.Problem());
        if (reply->status != RF_OK) return Fail(what + " refused: " + StatusText(reply->status));
        return true;
    }

    bool Fail(const std::string& problem) {
        m_outcome.problem = problem;
        if (m_trace) m_trace("flashing program: " + problem);
        return false;
    }

    void Done(int bytes) {
        m_done += bytes;
        if (m_progress) m_progress(m_done, m_total);
    }

    RamFlasherLink& m_link;
    const RamFlasherInfo& m_info;
    const RamFlasherProgress& m_progress;
    const std::function<void(const std::string&)>& m_trace;
    RamFlasherOutcome m_outcome;
    long m_done = 0;
    long m_total = 0;
};

}  // namespace

RamFlasherOutcome RunRamFlasherUpdate(RamFlasherLink& link, const RamFlasherInfo& info,
                                      const RamFlasherPlan& plan,
                                      const RamFlasherProgress& progress,
                                      const std::function<void(const std::string&)>& trace) {
    if (plan.sectors.empty() || info.blockSize <= 0) {
        RamFlasherOutcome none;
        none.problem = "nothing to write";
        return none;
    }
    return Updater(link, info, progress, trace).Run(plan);
}
