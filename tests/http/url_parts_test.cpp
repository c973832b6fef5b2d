// SPDX-License-Identifier: MIT
#include "http/http_clients.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One row of the URL table: the input URL and what each accessor should return for it. The host is
// lowercased both with and without the port text, the port is a number, and the path keeps its
// query.
struct UrlCase {
    const char* label;
    std::string url;
    std::string host;
    std::string hostWithPort;
    int port;
    std::string path;
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.label;
}

class UrlPartsTable : public testing::TestWithParam<UrlCase> { };

TEST_P(UrlPartsTable, HostPortPath)
{
    const UrlCase& c = GetParam();
    EXPECT_EQ(http::UrlHost(c.url), c.host);
    EXPECT_EQ(http::UrlHost(c.url, true), c.hostWithPort);
    EXPECT_EQ(http::UrlPort(c.url), c.port);
    EXPECT_EQ(http::UrlPath(c.url), c.path);
}

// The port text is read loosely: ":/a" keeps the bare colon in the host-with-port text yet reads
// port 0, ":81x" reads its leading digits as 81, and ":-1" keeps its sign. A missing or upper-case
// scheme still gives 80 or 443. The host is lowercased while the path keeps its case. The last
// argument makes each label the test name.
INSTANTIATE_TEST_SUITE_P(Http, UrlPartsTable,
    testing::Values(UrlCase { "PortDroppedFromHostKeptForPort", "http://Songs.Example.Test:8080/A/b",
                        "songs.example.test", "songs.example.test:8080", 8080, "/A/b" },
        UrlCase {
            "HttpsWithoutPort", "https://songs.example.test/x", "songs.example.test", "songs.example.test", 443, "/x" },
        UrlCase { "CapitalSchemeIsHttps", "HTTPS://songs.example.test/x", "songs.example.test", "songs.example.test",
            443, "/x" },
        UrlCase {
            "NoPathGivesSlash", "http://songs.example.test", "songs.example.test", "songs.example.test", 80, "/" },
        UrlCase { "QueryKept", "http://songs.example.test/play?s=1&t=2", "songs.example.test", "songs.example.test", 80,
            "/play?s=1&t=2" },
        UrlCase { "NoSchemeReadAsHttp", "songs.example.test/a", "songs.example.test", "songs.example.test", 80, "/a" },
        UrlCase { "ColonWithoutDigits", "http://songs.example.test:/a", "songs.example.test", "songs.example.test:", 0,
            "/a" },
        UrlCase { "HostNameAgainInPath", "http://h.test/h.test/x", "h.test", "h.test", 80, "/h.test/x" },
        UrlCase { "NegativePortKeepsItsSign", "http://songs.example.test:-1/a", "songs.example.test",
            "songs.example.test:-1", -1, "/a" },
        UrlCase { "DigitsThenLettersGiveTheDigits", "http://songs.example.test:81x/a", "songs.example.test",
            "songs.example.test:81x", 81, "/a" }),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.label); });

struct Base64Case {
    std::string bytes;
    std::string encoded;
};

class Base64Table : public testing::TestWithParam<Base64Case> { };

TEST_P(Base64Table, Encodes)
{
    EXPECT_EQ(http::Base64Encode(text::ByteSet::FromBytes(GetParam().bytes)), GetParam().encoded);
}

// One input byte pads to "==" and two pad to "=". The four-byte case uses the length constructor
// so its zero byte stays in the input.
INSTANTIATE_TEST_SUITE_P(Http, Base64Table,
    testing::Values(Base64Case { "", "" }, Base64Case { "f", "Zg==" }, Base64Case { "fo", "Zm8=" },
        Base64Case { "foo", "Zm9v" }, Base64Case { "user:pa:ss", "dXNlcjpwYTpzcw==" },
        Base64Case { std::string("\xD3\xC3\x00\xFF", 4), "08MA/w==" }, Base64Case { "\xFB\xEF\xBE", "++++" }));

TEST(MethodText, OutsideTheTableIsGet)
{
    // The names are listed by method number, 0 to 7. The second loop then treats 8 and every value
    // below zero as outside the table.
    const char* expected[] = { "GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT" };
    for (int method = 0; method < http::MethodCount; ++method)
        EXPECT_STREQ(http::MethodText(method), expected[method]);
    for (const int outside : { -1, 8, 9, 1000 })
        EXPECT_STREQ(http::MethodText(outside), "GET") << outside;
}

} // namespace
