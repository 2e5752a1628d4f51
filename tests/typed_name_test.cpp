// The terminal question's reading of a typed or dragged file name.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/typed_name.h"

namespace {

// Gives ParseTypedName typed lines together with a home folder, and checks both its verdict and
// the name it leaves in the caller's buffer. One test walks a table of spellings, the other pins
// the size limit with an eight-byte buffer.
struct TypedCase {
    const char* typed;
    const char* home;
    bool read;
    std::string name;
};

const TypedCase kTypedCases[] = {
    {"/img/a.bmp", "/home/u", true, "/img/a.bmp"},
    {"  \t/img/a b.bmp \t ", "/home/u", true, "/img/a b.bmp"},
    {"'/img/it''s.bmp'", "/home/u", true, "/img/its.bmp"},
    {"\"/img/\\\"q\\\\\\$\\`.bmp\"", "/home/u", true, "/img/\"q\\$`.bmp"},
    {"\"/img/\\n.bmp\"", "/home/u", true, "/img/\\n.bmp"},
    {"/img/a\\ b\\'.bmp", "/home/u", true, "/img/a b'.bmp"},
    {"'/img/open.bmp", "/home/u", false, ""},
    {"\"/img/open.bmp", "/home/u", false, ""},
    {"/img/end\\", "/home/u", false, ""},
    {"file:///img/a%20b%e8%a1%a8.bmp", "/home/u", true, "/img/a b\xe8\xa1\xa8.bmp"},
    {"'file://localhost/img/a.bmp'", "/home/u", true, "/img/a.bmp"},
    {"file://other/img/a.bmp", "/home/u", false, ""},
    {"file:///img/a%2.bmp", "/home/u", false, ""},
    {"file:///img/a%zz.bmp", "/home/u", false, ""},
    {"~/a.bmp", "/home/u", true, "/home/u/a.bmp"},
    {"'~/a.bmp'", "/home/u", true, "/home/u/a.bmp"},
    {"~/a.bmp", "", true, "~/a.bmp"},
    {"~/a.bmp", nullptr, true, "~/a.bmp"},
    {"~user/a.bmp", "/home/u", true, "~user/a.bmp"},
    {"", "/home/u", true, ""},
};

TEST(TypedName, ReadsTheWordAShellWouldRead)
{
    for (const TypedCase& c : kTypedCases) {
        // Starts non-empty, so the row with nothing typed passes only if an empty name is really
        // written.
        char name[64] = "x";
        EXPECT_EQ(ParseTypedName(c.typed, c.home, name, sizeof name), c.read) << c.typed;
        // After a refusal the buffer's content is left unchecked.
        if (c.read) {
            EXPECT_EQ(name, c.name) << c.typed;
        }
    }
}

// The buffer's last byte is the name's end: a name one byte longer fails,
// as does one whose home folder makes it so.
TEST(TypedName, FailsANameThatDoesNotFit)
{
    char name[8];
    EXPECT_TRUE(ParseTypedName("/abcdef", "/h", name, sizeof name));
    EXPECT_FALSE(ParseTypedName("/abcdefg", "/h", name, sizeof name));
    EXPECT_TRUE(ParseTypedName("~/abcd", "/h", name, sizeof name));
    EXPECT_STREQ(name, "/h/abcd");
    // The seven typed characters would fit, but /h/abcde takes eight and the terminator, so the
    // expanded name is what counts.
    EXPECT_FALSE(ParseTypedName("~/abcde", "/h", name, sizeof name));
    // Size 0 leaves no room even for the terminator.
    EXPECT_FALSE(ParseTypedName("/a", "/h", name, 0));
}

}  // namespace
