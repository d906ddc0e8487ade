// SHA-256 of the report: the system's implementation, checked against the
// FIPS 180-4 examples (one of them longer than any piece hashed at once),
// from memory and from a file.
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

TEST(Sha256, FipsExamples) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters go into the trace, so a failure in the million-byte case
        // stays readable.
        SCOPED_TRACE(c.message.substr(0, 20));
        platform::Sha256Digest digest{};
        ASSERT_TRUE(platform::Sha256(reinterpret_cast<const std::uint8_t*>(c.message.data()),
                                     c.message.size(), digest));
        EXPECT_EQ(platform::Sha256Hex(digest), c.digest);

        // Hashing the same bytes through a file must give the memory digest too, which also checks
        // the empty file and the input longer than one piece.
        const std::string path = testing::TempDir() + "sha256_case.bin";
        std::ofstream(path, std::ios::binary) << c.message;
        platform::Sha256Digest fromFile{};
        ASSERT_TRUE(platform::FileSha256(path, fromFile));
        EXPECT_EQ(platform::Sha256Hex(fromFile), c.digest);
        // Removing the file leaves nothing behind in the temporary directory after each case.
        std::filesystem::remove(path);
    }
    platform::Sha256Digest missing{};
    // A path that does not exist makes FileSha256 report failure.
    EXPECT_FALSE(platform::FileSha256(testing::TempDir() + "no_such_file.bin", missing));
}
