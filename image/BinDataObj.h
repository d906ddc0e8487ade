#pragma once
// One stored element of the firmware image file: a record of up to 49 bytes
// hidden among filler. In memory it keeps exactly what it stores.
#include <array>
#include <cstdint>
#include <random>

class CBinDataObj {
  public:
    static constexpr int kStoredSize = 904;  // serialised element, no gaps
    static constexpr int kAreaSize = 400;
    static constexpr int kTailSize = 100;
    static constexpr int kFillerCount = 100;
    static constexpr int kMaxPayload = 49;

    // Entry j is the area position of payload byte j. Part of the image
    // file format: see its definition in BinDataObj.cpp.
    static const std::array<std::uint16_t, kMaxPayload> kPositionTable;

    struct Unfilled {};

    // Filler from a generator seeded with the clock, as a new element gets.
    CBinDataObj();
    // Filler from the caller's generator (reproducible images).
    explicit CBinDataObj(std::mt19937& random);
    // All zeros, for an element that is about to be read.
    explicit CBinDataObj(Unfilled) {}

    // Stored form, little-endian: 100 groups of (area[i], tail[i],
    // filler[i] as 4 bytes), then area[100..399], then m_bValid.
    void Serialize(std::uint8_t* out) const;   // writes kStoredSize bytes
    void Deserialize(const std::uint8_t* in);  // reads kStoredSize bytes

    // Copies the payload (at most 49 bytes) to buffer and returns its length;
    // 0 for a length byte out of range or a null argument. `buffer` needs
    // room for 49 bytes.
    int GetPayload(std::uint8_t* buffer, int* length) const;
    // Stores 1..49 bytes at the positions of the table; false otherwise.
    bool SetPayload(const std::uint8_t* data, int length);

    std::array<std::int32_t, kFillerCount> m_filler{};
    std::array<std::uint8_t, kAreaSize> m_area{};
    std::array<std::uint8_t, kTailSize> m_tail{};
    std::int32_t m_bValid = 1;

  private:
    void Fill(std::mt19937& random);
};
