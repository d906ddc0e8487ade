// Keys and signatures made by the real minisign program, checked by the
// updater's reader (libsodium underneath): a signature passes only for the
// file it was made for, with the key it names and its trusted comment as
// signed; what is not one is named. Then the approval an image gets from
// its signature, expected hash and the plant's keys.
#include "image/Minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "image/ImageApproval.h"
#include "support/MinisignTool.h"
#include "support/Scratch.h"

namespace {

using testsupport::MinisignKeyPair;
using testsupport::MinisignSign;

class Signatures : public ::testing::Test {
  protected:
    void SetUp() override {
        plant = testsupport::MakeMinisignKey(folder, "plant");
        other = testsupport::MakeMinisignKey(folder, "other");
        ASSERT_FALSE(plant.publicKey.empty()) << "minisign -G failed";
        ASSERT_FALSE(other.publicKey.empty());
        std::mt19937 random(5);
        image.resize(150000);  // more than any piece the hashes take at once
        for (auto& b : image) b = static_cast<std::uint8_t>(random());
        ASSERT_TRUE(testsupport::WriteFile(Path(), image));
    }

    std::string Path() const { return folder + "fw.img"; }
    ImageDigest Digest() const { return DigestOf(image.data(), image.size()); }
    MinisignKey Key(const MinisignKeyPair& pair) const {
        MinisignKey key;
        std::string error;
        EXPECT_TRUE(ParseMinisignKey(pair.publicKey, key, error)) << error;
        return key;
    }
    MinisignSignature Signature(const std::string& path) const {
        MinisignSignature signature;
        std::string error;
        EXPECT_TRUE(ParseMinisignSignature(testsupport::ReadFile(path), signature, error)) << error;
        return signature;
    }

    const testsupport::Scratch scratch{"keys"};
    const std::string folder = scratch.Path();
    MinisignKeyPair plant;
    MinisignKeyPair other;
    std::vector<std::uint8_t> image;
};

TEST_F(Signatures, TheRealToolsSignaturePassesOnlyAsItWasMade) {
    ASSERT_TRUE(MinisignSign(plant, Path()));
    const MinisignKey key = Key(plant);
    EXPECT_EQ(key.IdText(), plant.id);
    const MinisignSignature signature = Signature(Path() + ".minisig");
    EXPECT_TRUE(signature.prehashed);
    EXPECT_EQ(signature.trustedComment, "approved for the plant");

    // The signer points into the key list: the list outlives it.
    const std::vector<MinisignKey> keys = {Key(other), key};
    const MinisignKey* signer = nullptr;
    EXPECT_EQ(VerifyMinisign(signature, keys, Digest().blake2b, &signer), SignatureVerdict::kValid);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(signer->IdText(), plant.id);
    EXPECT_EQ(VerifyMinisign(signature, {Key(other)}, Digest().blake2b),
              SignatureVerdict::kUnknownKey);

    std::vector<std::uint8_t> changed = image;
    changed[100000] ^= 0x01;
    EXPECT_EQ(VerifyMinisign(signature, {key}, DigestOf(changed.data(), changed.size()).blake2b),
              SignatureVerdict::kBadSignature);

    MinisignSignature comment = signature;
    comment.trustedComment = "approved for the plant, version 9";
    EXPECT_EQ(VerifyMinisign(comment, {key}, Digest().blake2b), SignatureVerdict::kBadComment);

    ASSERT_TRUE(MinisignSign(plant, Path(), folder + "legacy.minisig", true));
    EXPECT_EQ(VerifyMinisign(Signature(folder + "legacy.minisig"), {key}, Digest().blake2b),
              SignatureVerdict::kLegacy);

    // Line ends changed to CR LF on the way (an editor, a share): still the signature.
    std::string text = testsupport::ReadFile(Path() + ".minisig");
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, "\r");
    MinisignSignature crlf;
    std::string error;
    ASSERT_TRUE(ParseMinisignSignature(text, crlf, error)) << error;
    EXPECT_EQ(VerifyMinisign(crlf, {key}, Digest().blake2b), SignatureVerdict::kValid);
}

TEST_F(Signatures, WhatIsNoKeyOrSignatureIsNamed) {
    ASSERT_TRUE(MinisignSign(plant, Path()));
    const std::vector<std::string> lines = testsupport::ReadLines(Path() + ".minisig");
    ASSERT_EQ(lines.size(), 4u);
    auto joined = [](std::vector<std::string> l) {
        std::string text;
        for (const auto& line : l) text += line + "\n";
        return text;
    };
    const struct {
        std::string text;
        const char* error;
    } signatures[] = {
        {"", "does not have the four lines"},
        {joined({lines[0], lines[1], lines[2]}), "does not have the four lines"},
        {joined({"comment: x", lines[1], lines[2], lines[3]}), "does not have the four lines"},
        {joined({lines[0], lines[1], "comment: x", lines[3]}), "does not have the four lines"},
        {joined({lines[0], lines[1] + "AA", lines[2], lines[3]}), "not base64 of an Ed25519"},
        {joined({lines[0], lines[1], lines[2], lines[3].substr(4)}), "not base64 of an Ed25519"},
        {joined({lines[0], "RV" + lines[1].substr(2), lines[2], lines[3]}), "not Ed25519"},
    };
    for (const auto& c : signatures) {
        SCOPED_TRACE(c.text);
        MinisignSignature signature;
        std::string error;
        EXPECT_FALSE(ParseMinisignSignature(c.text, signature, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    std::vector<std::string> problems;
    const std::vector<MinisignKey> keys =
        ParseMinisignKeys(" " + plant.publicKey + ",RWshort  " + other.publicKey + "\t," + "RV" +
                              plant.publicKey.substr(2),
                          problems);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].IdText(), plant.id);
    EXPECT_EQ(keys[1].IdText(), other.id);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0],
              "RWshort is not a minisign public key (a minisign public key is RW and "
              "54 more base64 characters)");
    EXPECT_NE(problems[1].find("not an Ed25519 key"), std::string::npos) << problems[1];
}

// The approval of an image file: what the plant's rules say of it, signed
// or not, with the text a technician reads.
TEST_F(Signatures, AnImagesApprovalFollowsThePlantsRules) {
    ASSERT_TRUE(testsupport::WriteFile(folder + "signed.img", image));
    ASSERT_TRUE(MinisignSign(plant, folder + "signed.img"));
    ASSERT_TRUE(testsupport::WriteFile(folder + "foreign.img", image));
    ASSERT_TRUE(MinisignSign(other, folder + "foreign.img"));
    ASSERT_TRUE(testsupport::WriteFile(folder + "legacy.img", image));
    ASSERT_TRUE(MinisignSign(plant, folder + "legacy.img", "", true));
    ASSERT_TRUE(testsupport::WriteFile(folder + "garbage.img", image));
    ASSERT_TRUE(testsupport::WriteFile(folder + "garbage.img.minisig", std::string("hello\n")));
    ASSERT_TRUE(testsupport::WriteFile(folder + "huge.img", image));
    ASSERT_TRUE(testsupport::WriteFile(folder + "huge.img.minisig", std::string(5000, 'A')));
    ASSERT_TRUE(testsupport::WriteFile(folder + "unsigned.img", image));

    const std::vector<MinisignKey> keys = {Key(plant)};
    const ImageDigest digest = Digest();
    std::vector<std::uint8_t> changed = image;
    changed[0] ^= 0x80;
    const ImageDigest tampered = DigestOf(changed.data(), changed.size());
    const ApprovalPolicy required{"", keys, true};
    const ApprovalPolicy optional{"", keys, false};
    const struct {
        const char* file;
        ImageDigest digest;
        ApprovalPolicy policy;
        std::string refusal;  // empty: approved
        std::string signer = {};
    } cases[] = {
        {"signed.img", digest, required, "", plant.id},
        {"signed.img", digest, optional, "", plant.id},
        {"signed.img", digest, ApprovalPolicy{}, "", ""},  // no rules: nothing checked
        {"unsigned.img", digest, optional, "", ""},
        {"unsigned.img", digest, required,
         "unsigned.img is not signed: there is no "
         "unsigned.img.minisig beside it, and "
         "require_signature=yes"},
        {"signed.img", tampered, required,
         "the signature signed.img.minisig does not match "
         "signed.img: the image was changed after it was "
         "signed"},
        // A signature that is there is checked even where none is required.
        {"signed.img", tampered, optional, "does not match", ""},
        {"foreign.img", digest, optional, "foreign.img is signed by key " + other.id, ""},
        {"legacy.img", digest, required, "legacy.img.minisig is a legacy minisign signature", ""},
        {"garbage.img", digest, required, "garbage.img.minisig is not a minisign signature", ""},
        {"huge.img", digest, required, "is larger than a signature (4096 bytes)", ""},
        {"signed.img", digest, ApprovalPolicy{"", {}, true},
         "require_signature=yes in system_config.ini, but trusted_keys names no key"},
        {"signed.img", digest, ApprovalPolicy{std::string(64, '0'), keys, true},
         "signed.img has SHA-256 "},
        {"signed.img", ImageDigest{}, required, "could not be read whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + std::string(" ") + c.refusal);
        const ImageApproval approval =
            ApproveImage(folder + c.file, c.digest, c.policy, "Nothing was erased.");
        if (c.refusal.empty()) {
            EXPECT_TRUE(approval.Approved()) << approval.refusal;
            EXPECT_EQ(approval.signer, c.signer);
            continue;
        }
        EXPECT_FALSE(approval.Approved());
        EXPECT_EQ(approval.refusal.rfind("Image refused: ", 0), 0u) << approval.refusal;
        EXPECT_NE(approval.refusal.find(c.refusal), std::string::npos) << approval.refusal;
        EXPECT_NE(approval.refusal.find("Nothing was erased."), std::string::npos);
        EXPECT_EQ(approval.signer, "");
    }
}

}  // namespace
