// What a run records of the bytes it writes.
#include "app/RunFacts.h"

#include "platform/Sha256.h"

void RecordWrittenFlash(CRunFactsStore& store, const std::vector<std::uint8_t>& flash) {
    platform::Sha256Digest digest{};
    const bool hashed = platform::Sha256(flash.data(), flash.size(), digest);
    store.Update([&](RunFacts& facts) {
        facts.writtenBytes = static_cast<long long>(flash.size());
        facts.writtenSha256 = hashed ? platform::Sha256Hex(digest) : std::string();
    });
}

void RecordImageRead(CRunFactsStore& store, const ImageDigest& digest, const std::string& signer) {
    store.Update([&](RunFacts& facts) {
        facts.imageBytes = digest.complete ? static_cast<long long>(digest.bytes) : -1;
        facts.imageSha256 = digest.Sha256Hex();
        facts.imageSigner = signer;
    });
}
