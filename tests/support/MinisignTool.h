#pragma once
// minisign, the Debian package a plant signs its images with: the tests make
// their keys and signatures with the real program, an independent peer of
// the updater's own checks. Linux.
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Scratch.h"

namespace testsupport {

struct MinisignKeyPair {
    std::string publicFile;  // NAME.pub as minisign -G writes it
    std::string secretFile;  // NAME.key, not encrypted
    std::string publicKey;   // the key line of NAME.pub ("RW...")
    std::string id;          // the key ID minisign prints in NAME.pub's comment
};

// A new key pair in `folder` (ends with '/'); empty fields when minisign failed.
inline MinisignKeyPair MakeMinisignKey(const std::string& folder, const std::string& name) {
    MinisignKeyPair pair{folder + name + ".pub", folder + name + ".key", {}, {}};
    const RunResult made =
        Run({"/usr/bin/minisign", "-G", "-W", "-f", "-p", pair.publicFile, "-s", pair.secretFile},
            60000);
    const std::vector<std::string> lines = ReadLines(pair.publicFile);
    if (made.status != 0 || lines.size() < 2) return {};
    const std::string comment = "untrusted comment: minisign public key ";
    if (lines[0].rfind(comment, 0) == 0) pair.id = lines[0].substr(comment.size());
    pair.publicKey = lines[1];
    return pair;
}

// Signs `file` into `signature` (default FILE.minisig) as a plant does
// (minisign -S, which hashes the file first); `legacy` signs the file itself
// (minisign -S -l). True when minisign succeeded.
inline bool MinisignSign(const MinisignKeyPair& pair, const std::string& file,
                         const std::string& signature = "", bool legacy = false) {
    std::vector<std::string> argv = {
        "/usr/bin/minisign",     "-S", "-s", pair.secretFile, "-m", file, "-t",
        "approved for the plant"};
    if (!signature.empty()) argv.insert(argv.end(), {"-x", signature});
    if (legacy) argv.push_back("-l");
    return Run(argv, 60000).status == 0;
}

}  // namespace testsupport
