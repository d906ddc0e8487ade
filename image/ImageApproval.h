#pragma once
// Whether an image is one the plant approved, decided on the bytes the run
// read of it (ImageDigest), never on the file read again: the SHA-256 the
// run was told to expect (flashupdate-cli --expect-sha256), and a minisign
// signature beside it (IMAGE.minisig) by one of the trusted keys.
#include <string>
#include <vector>

#include "image/ImageDigest.h"
#include "image/Minisign.h"

struct ApprovalPolicy {
    // 64 lower-case hex digits: the one image the run may use; empty: any.
    std::string expectSha256;
    // The keys whose signature approves an image (trusted_keys): a signature
    // beside an image is checked with them, and a wrong one refused.
    std::vector<MinisignKey> trustedKeys;
    // An image without a valid signature by a trusted key is refused
    // (require_signature=yes).
    bool requireSignature = false;
};

struct ImageApproval {
    std::string refusal;  // why the image is refused, in the product's words; empty: approved
    std::string signer;   // ID of the trusted key that signed it; empty: no signature checked
    bool Approved() const { return refusal.empty(); }
};

// `digest` is of the image file at `path` (a refusal names its file name);
// its signature is `path` + ".minisig". `consequence` ends a refusal
// ("Nothing was sent to the PLC.").
ImageApproval ApproveImage(const std::string& path, const ImageDigest& digest,
                           const ApprovalPolicy& policy, const std::string& consequence);

// A SHA-256 as sha256sum prints it: exactly 64 hex digits, either case, into
// `lower` in lower case. False for anything else.
bool ParseSha256Hex(const std::string& text, std::string& lower);
