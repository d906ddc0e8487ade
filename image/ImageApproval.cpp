#include "image/ImageApproval.h"

#include <cctype>
#include <filesystem>

ImageApproval ApproveImage(const std::string& path, const ImageDigest& digest,
                           const ApprovalPolicy& policy, const std::string& consequence) {
    ImageApproval approval;
    if (policy.expectSha256.empty()) return approval;
    const std::string name = std::filesystem::path(path).filename().string();
    if (!digest.complete) {
        approval.refusal = "Image refused: " + name +
                           " could not be read whole, so its SHA-256 is not known. " + consequence;
    } else if (digest.Sha256Hex() != policy.expectSha256) {
        approval.refusal = "Image refused: " + name + " has SHA-256 " + digest.Sha256Hex() +
                           ", not the expected " + policy.expectSha256 + " (--expect-sha256). " +
                           consequence;
    }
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
