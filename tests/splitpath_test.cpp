// The path splitter that stands in for the runtime's on POSIX systems.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/api/system.h"

namespace {

struct SplitCase {
    std::string path;
    std::string fileName;
    std::string extension;
};

// The last dot after the last slash divides the parts: a.b.bmp gives a.b and .bmp, while the dot
// in dir.d/noext belongs to a directory and yields no extension. The 255-byte name and its NUL
// exactly fill the test's 256-byte buffer.
const SplitCase kSplitCases[] = {
    {"/img/photo.bmp", "photo", ".bmp"},
    {"a.b.bmp", "a.b", ".bmp"},
    {"dir.d/noext", "noext", ""},
    {"dir/.hidden", "", ".hidden"},
    {"dir/", "", ""},
    {"\xE8\xA1\xA8.bmp", "\xE8\xA1\xA8", ".bmp"},
    {std::string(255, 'n') + ".bmp", std::string(255, 'n'), ".bmp"},
};

TEST(SplitPath, KeepsTheLastComponentsNameAndExtension)
{
    for (const SplitCase& c : kSplitCases) {
        // Starting from x, an expected empty part passes only if the call itself clears the
        // buffer.
        char fileName[256] = "x";
        char extension[256] = "x";
        EXPECT_EQ(_splitpath_s(c.path.c_str(), nullptr, 0, nullptr, 0, fileName, sizeof fileName,
                               extension, sizeof extension),
                  0)
            << c.path;
        EXPECT_EQ(fileName, c.fileName) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}

TEST(SplitPath, EmptiesEveryPartWhenOneDoesNotFit)
{
    // Each path overflows just one buffer: 256 name bytes leave no room for the NUL, and the dot
    // brings the second extension to 256 bytes, though its name n would fit.
    const std::string paths[] = {std::string(256, 'n') + ".bmp", "n." + std::string(255, 'e')};
    for (const std::string& path : paths) {
        char fileName[256] = "x";
        char extension[256] = "x";
        EXPECT_EQ(_splitpath_s(path.c_str(), nullptr, 0, nullptr, 0, fileName, sizeof fileName,
                               extension, sizeof extension),
                  ERANGE);
        EXPECT_STREQ(fileName, "");
        EXPECT_STREQ(extension, "");
    }
}

} // namespace
