// Run-time binding of a library: by full path only, exports by name, and the
// product's library names on this platform.
#include <gtest/gtest.h>

#include <utility>

#include "platform/DynamicLibrary.h"

namespace {

TEST(DynamicLibrary, BindsByFullPathAndName) {
    platform::DynamicLibrary library;
    EXPECT_EQ(library.Symbol("SomethingElse"), nullptr);  // nothing loaded
    // A bare name would be searched for in the system folders: refused.
    EXPECT_FALSE(library.Open("libc.so.6"));
    EXPECT_FALSE(library.Open(std::string(FU_BIN_DIR) + "no-such-library.so"));
    EXPECT_FALSE(library.IsOpen());

    ASSERT_TRUE(library.Open(FU_NO_EXPORTS_LIBRARY));
    auto fn = reinterpret_cast<int (*)()>(library.Symbol("SomethingElse"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(library.Symbol("CodeBookToString"), nullptr);
    EXPECT_EQ(library.Symbol(nullptr), nullptr);

    platform::DynamicLibrary moved(std::move(library));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(moved.Symbol("SomethingElse"), nullptr);
    moved.Close();  // harmless twice
}

TEST(DynamicLibrary, PlatformFileNames) {
    EXPECT_EQ(platform::LibraryFileName("CodeBook.dll"), "libCodeBook.so");
    EXPECT_EQ(platform::LibraryFileName("ZANUpdate.dll"), "libZANUpdate.so");
    EXPECT_EQ(platform::LibraryFileName("Other"), "Other");
    EXPECT_EQ(platform::LibraryFileName(".dll"), ".dll");
}

}  // namespace
