#pragma once
// An LZ4 block encoder (the block format, as liblz4's LZ4_compress_default
// writes it, which any LZ4 block decoder reads): the flashing program in the
// chip's RAM decodes each write with a decoder that needs no memory beyond
// its two buffers. Our own, because the Windows builds need it too and no
// LZ4 library is packaged for mingw-w64.
#include <cstdint>
#include <vector>

// The block for `length` bytes (at most 64 KB); empty input gives one token.
std::vector<std::uint8_t> Lz4CompressBlock(const std::uint8_t* data, std::size_t length);
