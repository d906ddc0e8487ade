#pragma once
// Public keys and detached signatures in minisign's format (the Debian
// package minisign makes them): Ed25519 keys with an 8-byte key ID, and
// signatures of a file's BLAKE2b-512 hash whose "trusted comment" is signed
// too. libsodium does the cryptography.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Blake2b512 = std::array<std::uint8_t, 64>;

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
    // The key ID as minisign prints it ("minisign public key 8C2390..."): the
    // ID read as a little-endian number, in upper-case hex without leading zeros.
    std::string IdText() const;
};

// A public key as the second line of a minisign.pub file holds it ("RW" and
// 54 more base64 characters). False with the reason in `error`.
bool ParseMinisignKey(const std::string& text, MinisignKey& key, std::string& error);

// The keys of a list separated by commas or blanks; each entry that is no
// key is named in `problems` and left out.
std::vector<MinisignKey> ParseMinisignKeys(const std::string& text,
                                           std::vector<std::string>& problems);

// A .minisig file is small: a longer one is refused unread.
inline constexpr std::size_t kMinisignFileLimit = 4096;

struct MinisignSignature {
    // "ED": the signature is of the file's BLAKE2b-512 hash; "Ed" (minisign
    // -l, legacy): of the whole file.
    bool prehashed = false;
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};  // of the signature and the trusted comment
};

// The text of a .minisig file: an untrusted comment line, the signature,
// the trusted comment line and the global signature. False with the reason
// in `error`.
bool ParseMinisignSignature(const std::string& text, MinisignSignature& signature,
                            std::string& error);

enum class SignatureVerdict {
    kValid,
    kUnknownKey,    // made with a key none of `keys` is
    kLegacy,        // of the whole file: not checked (the file is hashed as it is read)
    kBadSignature,  // does not match the file's hash: the file or the signature was changed
    kBadComment,    // the trusted comment was changed after signing
};

// Checks `signature` of a file whose BLAKE2b-512 is `fileHash` with the key
// of `keys` whose ID it names; `signer` then points at that key.
SignatureVerdict VerifyMinisign(const MinisignSignature& signature,
                                const std::vector<MinisignKey>& keys, const Blake2b512& fileHash,
                                const MinisignKey** signer = nullptr);

// libsodium made ready for use (once per process; any thread).
bool SodiumReady();
