#include "image/ImageApproval.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The signature file beside an image, read whole up to its size limit.
struct SignatureFile {
    bool present = false;
    bool read = false;  // present, readable and not over the limit
    std::string text;
};

SignatureFile ReadSignatureFile(const std::string& path) {
    SignatureFile file;
    std::error_code ec;
    file.present = fs::exists(fs::path(path), ec);
    if (!file.present) return file;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return file;
    std::string buffer(kMinisignFileLimit + 1, '\0');
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    file.read = !std::ferror(in) && got <= kMinisignFileLimit;
    std::fclose(in);
    if (file.read) file.text = buffer.substr(0, got);
    return file;
}

// Why the signature `text` beside the image `name` does not approve the
// bytes hashed as `digest`; empty when it does (`signer` then names the key).
std::string SignatureRefusal(const std::string& name, const std::string& text,
                             const ImageDigest& digest, const ApprovalPolicy& policy,
                             std::string& signer) {
    const std::string file = name + ".minisig";
    MinisignSignature signature;
    std::string error;
    if (!ParseMinisignSignature(text, signature, error))
        return file + " is not a minisign signature: " + error + ".";
    const MinisignKey* key = nullptr;
    switch (VerifyMinisign(signature, policy.trustedKeys, digest.blake2b, &key)) {
        case SignatureVerdict::kValid:
            signer = key->IdText();
            return {};
        case SignatureVerdict::kUnknownKey:
            return name + " is signed by key " + MinisignKey{signature.keyId, {}}.IdText() +
                   ", which trusted_keys in system_config.ini does not name.";
        case SignatureVerdict::kLegacy:
            return file +
                   " is a legacy minisign signature (of the whole file, made with minisign -l), "
                   "which is not checked: sign " +
                   name + " again without -l.";
        case SignatureVerdict::kBadSignature:
            return "the signature " + file + " does not match " + name +
                   ": the image was changed after it was signed, or the signature is another "
                   "file's.";
        case SignatureVerdict::kBadComment:
            return "the trusted comment of " + file + " was changed after it was signed.";
    }
    return "the signature " + file + " cannot be checked.";
}

// Why the image is refused; empty when it is approved.
std::string Refusal(const std::string& path, const ImageDigest& digest,
                    const ApprovalPolicy& policy, std::string& signer) {
    const std::string name = fs::path(path).filename().string();
    if (!digest.complete) return name + " could not be read whole, so it cannot be checked.";
    if (!policy.expectSha256.empty() && digest.Sha256Hex() != policy.expectSha256)
        return name + " has SHA-256 " + digest.Sha256Hex() + ", not the expected " +
               policy.expectSha256 + " (--expect-sha256).";
    if (policy.requireSignature && policy.trustedKeys.empty())
        return "require_signature=yes in system_config.ini, but trusted_keys names no key, so no "
               "signature can be checked.";
    if (policy.trustedKeys.empty()) return {};
    const SignatureFile signature = ReadSignatureFile(path + ".minisig");
    if (!signature.present)
        return policy.requireSignature
                   ? name + " is not signed: there is no " + name +
                         ".minisig beside it, and require_signature=yes in system_config.ini "
                         "asks for a signature by a key of trusted_keys."
                   : std::string();
    if (!signature.read)
        return name + ".minisig cannot be read, or is larger than a signature (" +
               std::to_string(kMinisignFileLimit) + " bytes).";
    return SignatureRefusal(name, signature.text, digest, policy, signer);
}

}  // namespace

ImageApproval ApproveImage(const std::string& path, const ImageDigest& digest,
                           const ApprovalPolicy& policy, const std::string& consequence) {
    ImageApproval approval;
    const bool checks =
        !policy.expectSha256.empty() || policy.requireSignature || !policy.trustedKeys.empty();
    if (!checks) return approval;
    const std::string refusal = Refusal(path, digest, policy, approval.signer);
    if (!refusal.empty()) approval = {"Image refused: " + refusal + " " + consequence, {}};
    return approval;
}

bool ParseSha256Hex(const std::string& text, std::string& lower) {
    if (text.size() != 64) return false;
    std::string digits;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    lower = digits;
    return true;
}
