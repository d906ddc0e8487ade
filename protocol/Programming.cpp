#include "protocol/Programming.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/UuEncode.h"
#include "protocol/IspEntry.h"
#include "protocol/UpdateStatus.h"

namespace {

// The one layout whose CPU (an ARM7) gets no vector checksum, loads its
// RAM buffer in one piece and prepares only the sector it copies to.
constexpr int kSingleChunkLastSector = 10;
// Flash bytes the boot ROM maps its vectors over: 64 on the ARM7 part; on
// the Cortex-M parts ISP tools leave out the first 256.
constexpr std::uint32_t kArm7MappedBytes = 64;
constexpr std::uint32_t kCortexMappedBytes = 256;

}  // namespace

CProgrammingQueue::CProgrammingQueue(COrderQueue& queue, const CSectorLayout& layout)
    : m_queue(queue), m_layout(layout) {}

void CProgrammingQueue::SendIspCommand(StepKind kind, const std::uint8_t* rawData, int rawLength,
                                       const char* text, int textLength, int expectOK,
                                       int replyLines) {
    auto step = std::make_unique<COrderObj>();
    step->m_kind = kind;
    step->SetSend(reinterpret_cast<const std::uint8_t*>(text), textLength);
    step->m_bExpectOK = expectOK;
    step->m_nReplyLines = replyLines;
    if (rawData != nullptr && rawLength > 0 && rawLength < 1024) step->SetData(rawData, rawLength);
    // "0" for a flash command (P, E, C, W), "OK" for a checksum.
    step->SetDefaultExpect();
    m_queue.push_back(std::move(step));
}

std::uint32_t BootRomMappedBytes(const CSectorLayout& layout) {
    return layout.LastSector() == kSingleChunkLastSector ? kArm7MappedBytes : kCortexMappedBytes;
}

std::uint32_t CProgrammingQueue::UnverifiedLowBytes() const {
    return m_bVerify ? BootRomMappedBytes(m_layout) : 0;
}

void CProgrammingQueue::QueueCompare(std::uint32_t flashAddress, std::uint32_t ramAddress,
                                     int count) {
    const std::uint32_t low = UnverifiedLowBytes();
    if (flashAddress < low) {
        const std::uint32_t skip = low - flashAddress;
        if (static_cast<std::uint32_t>(count) <= skip) return;
        flashAddress += skip;
        ramAddress += skip;
        count -= static_cast<int>(skip);
    }
    char text[96];
    const int n = std::snprintf(text, sizeof text, "M %u %u %d\r", flashAddress, ramAddress, count);
    SendIspCommand(StepKind::kCompare, nullptr, 0, text, n, 0, 2);
    m_queue.back()->SetExpect("0");
}

int FlashBusyAllowanceMs(const COrderObj& step) {
    constexpr int kEraseMsPerSector = 400;
    if (step.m_kind != StepKind::kErase) return 0;
    int first = 0;
    int last = 0;
    const char* text = reinterpret_cast<const char*>(step.m_send.data());
    if (std::sscanf(text, "E %d %d", &first, &last) != 2 || first < 0 || last < first) return 0;
    return (last - first + 1) * kEraseMsPerSector;
}

void CProgrammingQueue::PrepareEraseAll(int first, int last) {
    if (first < 0) return;
    if (last < 0) last = first;
    QueuePrepareErase(first, last, last != kSingleChunkLastSector);
}

void CProgrammingQueue::QueuePrepareErase(int first, int last, bool unlockAfter) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "P %d %d\r", first, last);
    SendIspCommand(StepKind::kPrepare, nullptr, 0, text, n, 0, 2);
    n = std::snprintf(text, sizeof text, "E %d %d\r", first, last);
    SendIspCommand(StepKind::kErase, nullptr, 0, text, n, 0, 2);
    if (unlockAfter) {
        n = std::snprintf(text, sizeof text, "U %d\r", kIspUnlockCode);
        SendIspCommand(StepKind::kUnlock, nullptr, 0, text, n, 0, 2);
    }
}

void CProgrammingQueue::QueueDataLines(const std::uint8_t* data, int length) {
    if (data == nullptr || length <= 0) return;
    int sum = 0;
    int lines = 0;
    for (int pos = 0; pos < length; pos += kUuLineBytes) {
        const int count = std::min(kUuLineBytes, length - pos);
        char text[kUuMaxLineChars + 3];
        int n = UuEncodeLine(data + pos, count, text);
        text[n++] = '\r';
        text[n++] = '\n';
        // One reply line: the bootloader's echo; any echo completes the step.
        SendIspCommand(StepKind::kDataLine, data + pos, count, text, n, 0, 1);
        for (int i = 0; i < count; ++i) sum += data[pos + i];
        ++lines;
        if (lines == kLinesPerChecksum || pos + count >= length) {
            char sumText[32];
            const int m = std::snprintf(sumText, sizeof sumText, "%d\r", sum);
            SendIspCommand(StepKind::kChecksum, nullptr, 0, sumText, m, 1,
                           2);  // echo, then OK or RESEND
            sum = 0;
            lines = 0;
        }
    }
}

int CProgrammingQueue::WriteToSector2(const std::uint8_t* chunk, int length,
                                      std::uint32_t copyAddress, int sector, int copyNow) {
    const int ramSize = m_layout.RamSize();
    if (chunk == nullptr || length <= 0 || ramSize <= 0 || length > ramSize) return -1;
    const bool single = m_layout.OneLoadPerCopy();

    // The copy always moves whole blocks out of RAM, so a short chunk would
    // take whatever an earlier load left there into flash; and the
    // bootloader takes only byte counts that are multiples of 4. Padding with
    // the erased value keeps the flash equal to the image. A load copied on
    // its own is padded to its last copy block, a half load to the buffer.
    const int block = m_layout.CopyBlockSize();
    const int loaded = single ? std::min(ramSize, (length + block - 1) / block * block) : ramSize;
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(loaded), 0xFF);
    std::memcpy(padded.data(), chunk, static_cast<std::size_t>(length));
    length = loaded;

    const std::uint32_t ram = m_layout.RamAddress();
    char text[96];
    int n;
    if (single) {
        n = std::snprintf(text, sizeof text, "W %u %d\r", ram, length);
    } else {
        // Two 512-byte halves make one 1024-byte copy block.
        n = std::snprintf(text, sizeof text, "W %u %d\r",
                          copyNow ? ram + static_cast<std::uint32_t>(ramSize) : ram, ramSize);
    }
    SendIspCommand(StepKind::kWriteToRam, nullptr, 0, text, n, 0, 2);
    QueueDataLines(padded.data(), length);

    if (single || copyNow) {
        std::uint32_t r = ram;
        int done = 0;
        do {
            // A copy clears the prepare: every copy has its own.
            if (m_layout.LastSector() == kSingleChunkLastSector) {
                n = std::snprintf(text, sizeof text, "P %d %d\r", sector, sector);
            } else {
                n = std::snprintf(text, sizeof text, "P %d %d\r", 0, m_layout.LastSector());
            }
            SendIspCommand(StepKind::kPrepare, nullptr, 0, text, n, 0, 2);
            n = std::snprintf(text, sizeof text, "C %u %u %d\r", copyAddress, r, block);
            SendIspCommand(StepKind::kCopy, nullptr, 0, text, n, 0, 2);
            if (m_bVerify) QueueCompare(copyAddress, r, block);
            done += block;
            copyAddress += static_cast<std::uint32_t>(block);
            r += static_cast<std::uint32_t>(block);
        } while (done < length);
    }
    return 1;
}

int CProgrammingQueue::WriteToSector(const std::uint8_t* data, int length,
                                     std::uint32_t flashAddress, int sector) {
    const int ramSize = m_layout.RamSize();
    if (data == nullptr || length <= 0 || ramSize <= 0) return -1;
    const bool single = m_layout.OneLoadPerCopy();
    const int chunks = (length + ramSize - 1) / ramSize;

    int fill = 0;
    std::uint32_t copyAddress = flashAddress;
    std::uint32_t current = flashAddress;
    int pos = 0;
    for (int k = 0; k < chunks; ++k) {
        const int e = (chunks == 1) ? length : (k == chunks - 1 ? length - pos : ramSize);
        int copyNow = 0;
        if (!single) {
            if (fill + e > ramSize) {
                copyNow = 1;
                fill = 0;
            } else {
                fill += e;
                copyNow = (k == chunks - 1) ? 1 : 0;
            }
        }
        if (WriteToSector2(data + pos, e, copyAddress, sector, copyNow) < 1) return -1;
        current += static_cast<std::uint32_t>(e);
        pos += e;
        if (single || copyNow) copyAddress = current;
    }
    return 1;
}

int CProgrammingQueue::BuildProgrammingQueue(const CFirmwareImage& image, bool skipFullErase,
                                             const ProgressFn& progress) {
    SectorImageSource source;
    source.get = [&image](std::uint8_t* buffer, std::uint32_t* address, int sector) {
        return image.GetSectorImage(buffer, address, sector);
    };
    source.has = [&image](int sector) { return image.HasSectorImage(sector); };
    return BuildProgrammingQueue(source, skipFullErase, progress);
}

int CProgrammingQueue::BuildProgrammingQueue(const SectorImageSource& images, bool skipFullErase,
                                             const ProgressFn& progress) {
    if (!images.get || !images.has) return -1;
    if (m_layout.LastSector() < 1) m_layout.SetupSectorLayout(kSingleChunkLastSector);
    const int last = m_layout.LastSector();
    const bool single = last == kSingleChunkLastSector;
    const int block = m_layout.CopyBlockSize();
    auto post = [&progress](long value) {
        if (progress) progress(value);
    };

    if (!skipFullErase) {
        PrepareEraseAll(0, last);
    } else {
        // The PLC said it erases its flash itself on the way into its
        // bootloader; a firmware that did not would leave old bytes under
        // the new ones (a copy only clears bits).
        QueueBlankChecks(last);
    }

    std::uint32_t address = 0;
    for (int i = 0; i < CSectorLayout::kSectorCount; ++i) {
        const int size = m_layout.SectorSize(i);
        if (i == 0) {
            // Sector 0 holds the vector table: written last, so that a
            // broken update never leaves a startable half image.
            address += static_cast<std::uint32_t>(size);
            continue;
        }
        post(static_cast<long>(i - 1) * 10000);
        if (size == 0) continue;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 0xFF);
        int c = images.get(buffer.data(), &address, i);
        c = std::clamp(c, 0, size);
        if (!single && c % block != 0) c = std::min(size, (c / block + 1) * block);
        if (m_layout.IsEnabled(i) && c > 0 && images.has(i)) {
            if (WriteToSector(buffer.data(), c, address, i) < 1) return -1;
        }
        address += static_cast<std::uint32_t>(size);
    }
    post(kProgressFull / 2);

    return WriteSector0(images, address);
}

int CProgrammingQueue::WriteSector0(const SectorImageSource& images, std::uint32_t address) {
    const int size0 = m_layout.SectorSize(0);
    if (size0 <= 0 || !images.has(0) || !m_layout.IsEnabled(0)) return 1;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size0), 0xFF);
    images.get(buffer.data(), &address, 0);
    if (FillSector0Checksum(m_layout, buffer.data())) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "vector checksum: the image's eight vectors did not add up to 0; word 5 "
                      "(0x14) set to 0x%02X%02X%02X%02X",
                      buffer[23], buffer[22], buffer[21], buffer[20]);
        Trace(text);
    }
    // The vector table and its checksum go last: until that copy the chip's
    // checksum is invalid, so an update cut off anywhere before it leaves
    // the chip in its bootloader instead of starting half-written code.
    const int block = m_layout.CopyBlockSize();
    if (size0 > block && WriteToSector(buffer.data() + block, size0 - block,
                                       address + static_cast<std::uint32_t>(block), 0) < 1) {
        return -1;
    }
    return WriteToSector(buffer.data(), std::min(size0, block), address, 0) < 1 ? -1 : 1;
}

void CProgrammingQueue::QueueBlankChecks(int last) {
    char text[64];
    for (int s = 0; s <= last; ++s) {
        const int n = std::snprintf(text, sizeof text, "I %d %d\r", s, s);
        SendIspCommand(StepKind::kSectorBlankCheck, nullptr, 0, text, n, 0, 2);
        m_queue.back()->SetExpect("0");
        const std::size_t before = m_queue.size();
        // As after the whole-flash erase: the unlock again, except on the
        // ARM7 layout.
        QueuePrepareErase(s, s, last != kSingleChunkLastSector);
        auto it = m_queue.end();
        for (std::size_t k = before; k < m_queue.size(); ++k) (*--it)->m_bEraseIfNotBlank = 1;
    }
}

namespace {

std::uint32_t VectorWord(const std::uint8_t* buffer, int i) {
    const std::uint8_t* p = buffer + 4 * i;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void SetVectorWord(std::uint8_t* buffer, int i, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

std::uint32_t SumOfVectors(const std::uint8_t* buffer, int count) {
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += VectorWord(buffer, i);
    return sum;
}

}  // namespace

void SetVectorChecksum(std::uint8_t* buffer) {
    if (buffer == nullptr) return;
    SetVectorWord(buffer, 7, 0u - SumOfVectors(buffer, 7));
}

bool VectorChecksumValid(const std::vector<std::uint8_t>& flash) {
    return flash.size() >= 32 && SumOfVectors(flash.data(), 8) == 0;
}

bool SetArm7VectorChecksum(std::uint8_t* buffer) {
    if (buffer == nullptr) return false;
    const std::uint32_t sum = SumOfVectors(buffer, 8);
    if (sum == 0) return false;
    SetVectorWord(buffer, 5, VectorWord(buffer, 5) - sum);
    return true;
}

bool FillSector0Checksum(const CSectorLayout& layout, std::uint8_t* buffer) {
    if (layout.LastSector() != kSingleChunkLastSector) {
        SetVectorChecksum(buffer);
        return false;
    }
    return SetArm7VectorChecksum(buffer);
}
