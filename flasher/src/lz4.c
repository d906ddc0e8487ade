#include "lz4.h"

/* Reads a length continued in bytes of 255; -1 past the end of the input. */
static int32_t Length(const uint8_t** in, const uint8_t* end, uint32_t nibble) {
    uint32_t length = nibble;
    if (nibble != 15u) return (int32_t)length;
    for (;;) {
        if (*in >= end) return -1;
        const uint8_t more = *(*in)++;
        length += more;
        if (length > 0x7FFFFFFFu - 255u) return -1;
        if (more != 255u) return (int32_t)length;
    }
}

int32_t Lz4Decode(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outCapacity) {
    const uint8_t* end = in + inLength;
    uint32_t pos = 0;
    while (in < end) {
        const uint8_t token = *in++;
        const int32_t literals = Length(&in, end, token >> 4);
        if (literals < 0 || (uint32_t)literals > (uint32_t)(end - in) ||
            (uint32_t)literals > outCapacity - pos) {
            return -1;
        }
        for (int32_t i = 0; i < literals; ++i) out[pos++] = *in++;
        if (in == end) return (int32_t)pos; /* the last sequence has literals only */
        if (end - in < 2) return -1;
        const uint32_t offset = (uint32_t)in[0] | (uint32_t)in[1] << 8;
        in += 2;
        if (offset == 0 || offset > pos) return -1;
        const int32_t match = Length(&in, end, token & 15u);
        if (match < 0) return -1;
        const uint32_t count = (uint32_t)match + 4u;
        if (count > outCapacity - pos) return -1;
        /* Byte by byte: a match may overlap the bytes it produces. */
        for (uint32_t i = 0; i < count; ++i, ++pos) out[pos] = out[pos - offset];
    }
    return -1; /* an empty block, or one that ends after a match */
}
