#include "image/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";

// Exactly `size` bytes from the whole of `text` (standard base64, padded).
bool DecodeBase64(const std::string& text, std::uint8_t* out, std::size_t size) {
    if (!SodiumReady()) return false;
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == size && end == text.data() + text.size();
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The lines of a file, each without its CR LF or LF; trailing empty lines
// left out.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string MinisignKey::IdText() const {
    unsigned long long number = 0;
    for (auto b = id.rbegin(); b != id.rend(); ++b) number = (number << 8) | *b;
    char text[24];
    std::snprintf(text, sizeof text, "%llX", number);
    return text;
}

bool ParseMinisignKey(const std::string& text, MinisignKey& key, std::string& error) {
    std::array<std::uint8_t, 42> raw{};
    if (!DecodeBase64(text, raw.data(), raw.size())) {
        error = "a minisign public key is RW and 54 more base64 characters";
        return false;
    }
    if (raw[0] != 'E' || raw[1] != 'd') {
        error = "not an Ed25519 key";
        return false;
    }
    std::copy_n(raw.begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
    return true;
}

std::vector<MinisignKey> ParseMinisignKeys(const std::string& text,
                                           std::vector<std::string>& problems) {
    std::vector<MinisignKey> keys;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(", \t", at);
        if (start == std::string::npos) break;
        std::size_t end = text.find_first_of(", \t", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        MinisignKey key;
        std::string error;
        if (ParseMinisignKey(entry, key, error))
            keys.push_back(key);
        else
            problems.push_back(entry + " is not a minisign public key (" + error + ")");
        at = end;
    }
    return keys;
}

bool ParseMinisignSignature(const std::string& text, MinisignSignature& signature,
                            std::string& error) {
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() != 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
        !StartsWith(lines[2], kTrustedPrefix)) {
        error =
            "it does not have the four lines of one: an untrusted comment, the signature, a "
            "trusted comment and the comment's signature";
        return false;
    }
    std::array<std::uint8_t, 74> raw{};
    if (!DecodeBase64(lines[1], raw.data(), raw.size()) ||
        !DecodeBase64(lines[3], signature.globalSignature.data(),
                      signature.globalSignature.size())) {
        error = "its signature lines are not base64 of an Ed25519 signature";
        return false;
    }
    if (raw[0] != 'E' || (raw[1] != 'D' && raw[1] != 'd')) {
        error = "its signature is not Ed25519";
        return false;
    }
    signature.prehashed = raw[1] == 'D';
    std::copy_n(raw.begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(raw.begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.trustedComment = lines[2].substr(std::strlen(kTrustedPrefix));
    return true;
}

SignatureVerdict VerifyMinisign(const MinisignSignature& signature,
                                const std::vector<MinisignKey>& keys, const Blake2b512& fileHash,
                                const MinisignKey** signer) {
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const MinisignKey& k) { return k.id == signature.keyId; });
    if (key == keys.end()) return SignatureVerdict::kUnknownKey;
    if (!signature.prehashed) return SignatureVerdict::kLegacy;
    if (!SodiumReady() || crypto_sign_verify_detached(signature.signature.data(), fileHash.data(),
                                                      fileHash.size(), key->key.data()) != 0)
        return SignatureVerdict::kBadSignature;
    // The trusted comment is signed together with the signature it follows.
    std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                         signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(),
                                    signedComment.size(), key->key.data()) != 0)
        return SignatureVerdict::kBadComment;
    if (signer != nullptr) *signer = &*key;
    return SignatureVerdict::kValid;
}
