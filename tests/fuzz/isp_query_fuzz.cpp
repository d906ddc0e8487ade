// The bootloader's answers to the questions besides programming (K, N, I and
// R with its UU lines), whatever the line brought: no read outside the
// answer, and a read whose data were accepted gives exactly the bytes asked.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "protocol/IspQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the question.
    std::unique_ptr<COrderObj> step;
    switch (data[0] % 4) {
        case 0:
            step = BootCodeQuery();
            break;
        case 1:
            step = SerialNumberQuery();
            break;
        case 2:
            step = BlankCheckQuery(0, 29);
            break;
        default:
            step = ReadQuery(0, 36);
            break;
    }
    // An exact-size copy, so that reading past the answer is caught.
    const std::vector<std::uint8_t> answer(data + 1, data + size);
    const IspQueryAnswer parsed =
        ParseQueryAnswer(*step, answer.data(), static_cast<int>(answer.size()));
    if (parsed.dataOk && parsed.data.size() != 36) std::abort();
    return 0;
}
