// The X backend's reading of DISPLAY and of the authority file's records.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "platform/x11/x11_transport.h"

namespace {

// Checks how the X backend finds its server and its credentials, from text and bytes made in
// memory. DisplayCase rows go through ParseDisplayName, which either splits a name into its parts
// or refuses it. Record builds authority records that ReadAuthorityRecord reads back through a
// memory stream, whole or cut, and IsCookieFor then decides whether a record fits a given peer and
// display. No test needs a running server or a file on disk.
struct DisplayCase {
    const char* text;
    bool read;
    const char* protocol;
    const char* host;
    int number, screen;
};

// The last colon divides host from number, so "::1:2" is host "::1" and display 2, and brackets
// around a host are dropped. What stands before a slash is the protocol, and "local" is not an
// accepted one. Numbers are digits alone, without sign, blank or empty part, and nine digits are
// the most: 999999999 is read, 1234567890 is refused although an int could hold it.
const DisplayCase kDisplayCases[] = {
    {":0", true, "", "", 0, 0},
    {":12.3", true, "", "", 12, 3},
    {"host:0.1", true, "", "host", 0, 1},
    {"unix:0", true, "", "unix", 0, 0},
    {"unix/:7", true, "unix", "", 7, 0},
    {"tcp/localhost:5", true, "tcp", "localhost", 5, 0},
    {"inet/127.0.0.1:1", true, "inet", "127.0.0.1", 1, 0},
    {"[::1]:0", true, "", "::1", 0, 0},
    {"::1:2", true, "", "::1", 2, 0},
    {"inet6/[::1]:3.4", true, "inet6", "::1", 3, 4},
    {":999999999", true, "", "", 999999999, 0},
    {"/tmp/.X11-unix/X0", false, "", "", 0, 0},
    {"local/host:0", false, "", "", 0, 0},
    {"host", false, "", "", 0, 0},
    {"", false, "", "", 0, 0},
    {":", false, "", "", 0, 0},
    {":x", false, "", "", 0, 0},
    {":-1", false, "", "", 0, 0},
    {":+1", false, "", "", 0, 0},
    {":0.", false, "", "", 0, 0},
    {":0.-1", false, "", "", 0, 0},
    {":0.1.2", false, "", "", 0, 0},
    {":0 ", false, "", "", 0, 0},
    {":1234567890", false, "", "", 0, 0},
};

TEST(DisplayName, ReadsTheFormsDisplayTakes)
{
    for (const DisplayCase& c : kDisplayCases) {
        DisplayName name = {};
        ASSERT_EQ(ParseDisplayName(c.text, &name), c.read) << c.text;
        if (!c.read)
            continue;
        EXPECT_EQ(name.protocol, c.protocol) << c.text;
        EXPECT_EQ(name.host, c.host) << c.text;
        EXPECT_EQ(name.number, c.number) << c.text;
        EXPECT_EQ(name.screen, c.screen) << c.text;
    }
    // A null text, which getenv gives for an unset variable, must be refused and not read.
    DisplayName name;
    EXPECT_FALSE(ParseDisplayName(nullptr, &name));
}

// A record as the file holds it: the family, then each field's big-endian
// length and bytes.
std::string Record(int family, const std::string& address, const std::string& display, const std::string& method,
                   const std::string& data)
{
    // The braces make a string of exactly two characters, so a zero high byte stays in it. A
    // length of 300 is written as the bytes 1 and 44.
    std::string bytes = {(char)(family >> 8), (char)family};
    for (const std::string* field : {&address, &display, &method, &data})
        bytes += std::string{(char)(field->size() >> 8), (char)field->size()} + *field;
    return bytes;
}

std::vector<AuthorityRecord> ReadAll(const std::string& bytes)
{
    std::vector<AuthorityRecord> records;
    // fmemopen takes a writable buffer, hence the copy, which has to outlive the stream.
    std::string copy = bytes;
    FILE* file = fmemopen(&copy[0], copy.size(), "rb");
    // One record serves all the reads, so an empty field has to replace what the record before
    // left there: the second record's display must come back as "" after the first one's "0".
    AuthorityRecord record;
    while (ReadAuthorityRecord(file, &record))
        records.push_back(record);
    fclose(file);
    return records;
}

TEST(AuthorityFile, ReadsEveryFieldOfEachRecord)
{
    // These values strain the reader: bytes above 127, an address whose length needs both length
    // bytes, empty fields, and data of a single NUL that the length alone can tell from nothing.
    std::string cookie(16, '\xAB');
    std::string longAddress(300, 'h');
    std::string bytes = Record(kAuthorityLocal, "host", "0", "MIT-MAGIC-COOKIE-1", cookie) +
                        Record(kAuthorityInternet6, std::string(16, '\x01'), "", "XDM-AUTHORIZATION-1", "") +
                        Record(kAuthorityWild, longAddress, "12", "", std::string(1, '\0'));
    std::vector<AuthorityRecord> records = ReadAll(bytes);
    // Asserted, since the lines below index the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].family, kAuthorityLocal);
    EXPECT_EQ(records[0].address, "host");
    EXPECT_EQ(records[0].display, "0");
    EXPECT_EQ(records[0].method, "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(records[0].data, cookie);
    EXPECT_EQ(records[1].family, kAuthorityInternet6);
    EXPECT_EQ(records[1].address, std::string(16, '\x01'));
    EXPECT_EQ(records[1].display, "");
    EXPECT_EQ(records[2].family, kAuthorityWild);
    EXPECT_EQ(records[2].address, longAddress);
    EXPECT_EQ(records[2].display, "12");
    EXPECT_EQ(records[2].data, std::string(1, '\0'));
}

// A record cut anywhere, in its family, a length or a field, is no record.
TEST(AuthorityFile, StopsAtARecordCutShort)
{
    std::string whole = Record(kAuthorityLocal, "host", "0", "MIT-MAGIC-COOKIE-1", std::string(16, 'c'));
    // Starts at 1 because a cut of 0 bytes is the ordinary end of the file. The record is 49 bytes
    // long, so the cuts run from 1 to 48.
    for (size_t size = 1; size < whole.size(); ++size) {
        std::string cut = whole + whole.substr(0, size);
        FILE* file = fmemopen(&cut[0], cut.size(), "rb");
        AuthorityRecord record;
        // The whole record in front must still be read, which shows that the refusal after it
        // comes from the cut.
        ASSERT_TRUE(ReadAuthorityRecord(file, &record)) << size;
        EXPECT_FALSE(ReadAuthorityRecord(file, &record)) << size;
        fclose(file);
    }
}

struct CookieCase {
    const char* what;
    AuthorityRecord record;
    bool forUs;
};

// The peer asked about is the local host "me" with display 3. An empty display or the wild family
// matches anything in its place, while display "30" must not pass for 3 as a prefix would. The
// family counts too: "me" under the internet family is another peer.
const CookieCase kCookieCases[] = {
    {"this host, this display", {kAuthorityLocal, "me", "3", "MIT-MAGIC-COOKIE-1", "c"}, true},
    {"this host, every display", {kAuthorityLocal, "me", "", "MIT-MAGIC-COOKIE-1", "c"}, true},
    {"any host", {kAuthorityWild, "", "3", "MIT-MAGIC-COOKIE-1", "c"}, true},
    {"another display", {kAuthorityLocal, "me", "30", "MIT-MAGIC-COOKIE-1", "c"}, false},
    {"another host", {kAuthorityLocal, "other", "3", "MIT-MAGIC-COOKIE-1", "c"}, false},
    {"this host's name as an address", {kAuthorityInternet, "me", "3", "MIT-MAGIC-COOKIE-1", "c"}, false},
    {"another method", {kAuthorityLocal, "me", "3", "XDM-AUTHORIZATION-1", "c"}, false},
};

TEST(AuthorityFile, TakesOnlyACookieForThisDisplayAndPeer)
{
    for (const CookieCase& c : kCookieCases)
        EXPECT_EQ(IsCookieFor(c.record, kAuthorityLocal, "me", 3), c.forUs) << c.what;
    // The length 4 is given because the address holds zero bytes; without it the string would end
    // after the first byte. The two lookups differ in the last byte alone, so the whole address
    // has to be compared.
    AuthorityRecord address = {kAuthorityInternet, std::string("\x0A\x00\x00\x02", 4), "3", "MIT-MAGIC-COOKIE-1",
                               "c"};
    EXPECT_TRUE(IsCookieFor(address, kAuthorityInternet, std::string("\x0A\x00\x00\x02", 4), 3));
    EXPECT_FALSE(IsCookieFor(address, kAuthorityInternet, std::string("\x0A\x00\x00\x03", 4), 3));
}

}  // namespace
