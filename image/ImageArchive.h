#pragma once
// The object-archive form of an image file: an array of CBinDataObj
// elements. Only the forms an image uses are understood: the element count
// (2 bytes, or 0xFFFF and 4 bytes), the new-class tag 0xFFFF with schema 0
// and the name "CBinDataObj", the back reference 0x8001 to that class, and
// the null tag 0x0000 for an empty element.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "image/BinDataObj.h"
#include "image/ImageDigest.h"

// Where the archive bytes come from.
class CArchiveSource {
  public:
    virtual ~CArchiveSource() = default;
    // Up to `size` bytes into `out`; 0 at the end or on a read error.
    virtual std::size_t ReadSome(std::uint8_t* out, std::size_t size) = 0;
};

// Reads an open file through a 4096-byte buffer. Does not close the file.
// Every byte read from the file goes through `digester` when one is given.
class CFileArchiveSource : public CArchiveSource {
  public:
    explicit CFileArchiveSource(std::FILE* file, ImageDigester* digester = nullptr)
        : m_file(file), m_digester(digester) {}
    std::size_t ReadSome(std::uint8_t* out, std::size_t size) override;
    // Reads the file to its end (what the archive leaves after its last
    // element too), so the digest covers the whole file.
    void ReadRest();

  private:
    bool Fill();

    std::FILE* m_file;
    ImageDigester* m_digester;
    std::uint8_t m_buffer[4096];
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

class CMemoryArchiveSource : public CArchiveSource {
  public:
    CMemoryArchiveSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t ReadSome(std::uint8_t* out, std::size_t size) override;

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

enum class ArchiveResult {
    Ok,          // every announced element was read
    NoElements,  // the count is 0
    Corrupt,     // truncated, or a tag, schema or class name an image never has
};

// Reads the element array and hands each element to `onElement` as soon as
// it is read (null for an empty element); the element is only valid during
// the call. The announced count is not trusted: nothing is reserved from it,
// and a file that ends early is Corrupt.
ArchiveResult ReadImageArchive(CArchiveSource& source,
                               const std::function<void(const CBinDataObj*)>& onElement);

// The archive bytes of `elements` (null for an empty element).
std::vector<std::uint8_t> EncodeImageArchive(const std::vector<const CBinDataObj*>& elements);

// True when `head` (the first bytes of a file) introduces the element class
// within kArchiveHeadBytes: the mark of an image file. A raw firmware binary
// starts with its vector table and never carries it.
inline constexpr std::size_t kArchiveHeadBytes = 512;
bool StartsLikeImageArchive(const std::uint8_t* head, std::size_t size);
