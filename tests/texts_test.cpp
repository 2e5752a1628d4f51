// The texts' bytes as the console and the window receive them. They are
// written once as UTF-8 source and encoded by the compiler, so a toolchain
// that ignores the Windows builds' charset flags fails here rather than on a
// user's screen. The expected bytes are hex escapes, which no charset flag
// changes.
#include <gtest/gtest.h>

#include <string>

#include "texts/texts.h"

static std::string Bytes(const char* text, size_t size)
{
    return std::string(text, size - 1);
}

#define EXPECT_TEXT(text, bytes) EXPECT_EQ(Bytes(text, sizeof text), std::string(bytes, sizeof bytes - 1))

#ifdef _WIN32

TEST(Texts, AreShiftJisOnWindows)
{
    // 表's second byte is 0x5C, a backslash in ASCII.
    EXPECT_TEXT(kTextWindowTitle, "\x95\x5C\x8E\xA6\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45");
    EXPECT_TEXT(kTextOpenFailed, "\x83\x47\x83\x89\x81\x5B\x81\x46\x83\x74\x83\x40\x83\x43\x83\x8B"
                                 "\x82\xCC\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC9\x8E\xB8\x94\x73.\n");
    EXPECT_TEXT(kTextNot32Bit, "\x83\x47\x83\x89\x81\x5B\x81\x46" "32\x83\x72\x83\x62\x83\x67 "
                               "\x83\x72\x83\x62\x83\x67\x83\x62\x83\x7D\x83\x76\x82\xC5\x82\xCD\x82\xC8\x82\xA2.\n");
    EXPECT_TEXT(kTextPrompt, "Enter\x83\x4C\x81\x5B\x82\xF0\x89\x9F\x82\xB9\x82\xCE\x8F\x49\x82\xED\x82\xE8\x82\xDC\x82\xB7...");
    EXPECT_TEXT(kTextBitmapFilter, "BMP\x83\x74\x83\x40\x83\x43\x83\x8B(*.bmp)\0*.bmp\0\0");
    EXPECT_TEXT(kTextProcessorUnsupported, "\x83\x47\x83\x89\x81\x5B\x81\x46\x83\x76\x83\x8D\x83\x5A\x83\x62\x83\x54\x82\xAA"
                                           "SSE2\x82\xC6" "SSE3\x82\xC9\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2.\n");
}

#else

TEST(Texts, AreUtf8Elsewhere)
{
    EXPECT_TEXT(kTextWindowTitle, "\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x82\xA6\xE3\x82\xA3\xE3\x83\xB3\xE3\x83\x89\xE3\x82\xA6");
    EXPECT_TEXT(kTextOpenFailed, "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xEF\xBC\x9A\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
                                 "\xE3\x83\xAB\xE3\x81\xAE\xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xAB"
                                 "\xE5\xA4\xB1\xE6\x95\x97.\n");
}

#endif
