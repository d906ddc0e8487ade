#include "protocol/RamFlasherUpdate.h"

#include <algorithm>
#include <deque>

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

}  // namespace

class RamFlasherUpdate::Updater {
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

    // One request (or a bounded few); false once the update is over.
    bool Step() {
        if (m_actions.empty()) return false;
        std::function<bool()> action = std::move(m_actions.front());
        m_actions.pop_front();
        if (!action()) m_actions.clear();
        return !m_actions.empty();
    }

    void Begin(const RamFlasherPlan& plan) {
        m_plan = &plan;
        m_outcome.sectors = static_cast<int>(plan.sectors.size());
        for (std::size_t i = 0; i < plan.sectors.size(); ++i) {
            m_actions.push_back([this, i] { return HashSector(i); });
        }
        m_actions.push_back([this] { return Compared(); });
    }

    const RamFlasherOutcome& Outcome() const { return m_outcome; }

  private:
    bool HashSector(std::size_t i) {
        const SectorTarget& s = m_plan->sectors[i];
        platform::Sha256Digest chip{};
        platform::Sha256Digest wanted{};
        if (!Hash(s.address, static_cast<std::uint32_t>(s.bytes.size()), &chip)) return false;
        platform::Sha256(s.bytes.data(), s.bytes.size(), wanted);
        if (chip != wanted) m_changed.push_back(static_cast<int>(i));
        return true;
    }

    // Every sector's hash is in: the writes that follow from them.
    bool Compared() {
        const RamFlasherPlan& plan = *m_plan;
        std::vector<int>& changed = m_changed;
        m_outcome.sectorsUnchanged = m_outcome.sectors - static_cast<int>(changed.size());
        if (m_trace) {
            m_trace("sectors unchanged: " + std::to_string(m_outcome.sectorsUnchanged) + " of " +
                    std::to_string(m_outcome.sectors));
        }
        if (changed.empty() || plan.compareOnly) {
            m_outcome.unchanged = changed.empty();
            if (m_outcome.unchanged && plan.startIfUnchanged) QueueStart();
            m_actions.push_back([this] {
                m_outcome.ok = true;
                return true;
            });
            return true;
        }
        // Sector 0 holds the vector table: erased first whenever anything
        // changes, so that a cut anywhere leaves a chip that stays in its
        // boot ROM instead of starting a mix of old and new code.
        if (changed.front() != 0) changed.insert(changed.begin(), 0);
        for (const int s : changed) m_total += static_cast<long>(plan.sectors[s].bytes.size());
        m_actions.push_back([this] { return Erase(0, 0); });
        for (std::size_t k = 1; k < changed.size();) {
            std::size_t run = k;
            while (run + 1 < changed.size() && changed[run + 1] == changed[run] + 1) ++run;
            const int first = changed[k];
            const int last = changed[run];
            m_actions.push_back([this, first, last] { return Erase(first, last); });
            k = run + 1;
        }
        for (std::size_t k = 1; k < changed.size(); ++k)
            QueueSector(plan.sectors[changed[k]], false);
        QueueSector(plan.sectors[0], true);
        m_actions.push_back([this] { return CheckWholeFlash(*m_plan); });
        if (plan.startFirmware) QueueStart();
        m_actions.push_back([this] {
            m_outcome.ok = true;
            return true;
        });
        return true;
    }

    // The chip resets; its boot ROM starts the firmware in the flash.
    void QueueStart() {
        m_actions.push_back([this] {
            RamFlasherReply reply;
            if (!Ask(RF_START, {}, 0, "start", &reply)) return false;
            m_outcome.started = true;
            return true;
        });
    }

    // The sector's blocks, one write each; the vector table's block last
    // (until it is in, the chip's vector checksum is invalid and its boot ROM
    // starts no code).
    void QueueSector(const SectorTarget& sector, bool vectorsLast) {
        const int block = m_info.blockSize;
        const int size = static_cast<int>(sector.bytes.size());
        const SectorTarget* s = &sector;
        for (int at = vectorsLast ? block : 0; at < size; at += block) {
            m_actions.push_back([this, s, at, block, size] {
                return WriteBlock(s->address + static_cast<std::uint32_t>(at), &s->bytes[at],
                                  std::min(block, size - at));
            });
        }
        if (vectorsLast) {
            m_actions.push_back([this, s, block, size] {
                return WriteBlock(s->address, s->bytes.data(), std::min(block, size));
            });
        }
    }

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
    const RamFlasherPlan* m_plan = nullptr;
    std::vector<int> m_changed;
    std::deque<std::function<bool()>> m_actions;
};

RamFlasherUpdate::RamFlasherUpdate(RamFlasherLink& link, const RamFlasherInfo& info,
                                   RamFlasherPlan plan, RamFlasherProgress progress,
                                   std::function<void(const std::string&)> trace)
    : m_plan(std::move(plan)),
      m_progress(std::move(progress)),
      m_trace(std::move(trace)),
      m_updater(std::make_unique<Updater>(link, info, m_progress, m_trace)) {
    if (m_plan.sectors.empty() || info.blockSize <= 0) {
        m_updater.reset();
        m_failed.problem = "nothing to write";
        return;
    }
    m_updater->Begin(m_plan);
}

RamFlasherUpdate::~RamFlasherUpdate() = default;

bool RamFlasherUpdate::Step() { return m_updater && m_updater->Step(); }

const RamFlasherOutcome& RamFlasherUpdate::Outcome() const {
    return m_updater ? m_updater->Outcome() : m_failed;
}

RamFlasherOutcome RunRamFlasherUpdate(RamFlasherLink& link, const RamFlasherInfo& info,
                                      const RamFlasherPlan& plan,
                                      const RamFlasherProgress& progress,
                                      const std::function<void(const std::string&)>& trace) {
    RamFlasherUpdate update(link, info, plan, progress, trace);
    while (update.Step()) {
    }
    return update.Outcome();
}
