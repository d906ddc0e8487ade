// Random signature files and key lists, as a share or a hand-edited
// system_config.ini may hold them: parsing never reads past the text, and a
// signature that parses is checked (and found wanting) without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/Minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    const std::vector<MinisignKey> keys = ParseMinisignKeys(text, problems);
    for (const MinisignKey& key : keys)
        if (key.IdText().empty() || key.IdText().size() > 16) std::abort();
    MinisignSignature signature;
    std::string error;
    if (ParseMinisignSignature(text, signature, error)) {
        MinisignKey named;
        named.id = signature.keyId;
        const SignatureVerdict verdict = VerifyMinisign(signature, {named}, Blake2b512{});
        // An all-zero key never verifies a signature.
        if (verdict == SignatureVerdict::kValid) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
