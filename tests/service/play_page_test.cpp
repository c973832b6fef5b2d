// SPDX-License-Identifier: MIT
#include "service/play_page.h"

#include "service/homepage.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace {

using test_support::TestServer;

// One page case: the scripted page body and the address expected from it; name also builds the
// share id.
struct PageCase {
    const char* name;
    std::string page;
    std::string address;
};

// Lets gtest show a failing case by its name.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtractStreamAddress : public testing::TestWithParam<PageCase> {};

TEST_P(ExtractStreamAddress, CutsTheFirstAddress)
{
    auto& server = TestServer::Instance();
    // A share id per case gives every case its own scripted path, so scripts of different cases do
    // not collide on the shared server.
    const std::string shareId = std::string("share-") + GetParam().name;
    server.Script("/play?s=" + shareId, {.body = GetParam().page});
    regex::RegexMatcher matcher;
    EXPECT_EQ(service::ExtractStreamAddress(matcher, "127.0.0.1:" + std::to_string(server.HttpsPort()), shareId),
        GetParam().address);
}

// Cases pin the extraction: only the first "playurl" value is taken, the key matches in any letter
// case, JSON escapes such as "\/" stay as they are, no marker or an empty value gives empty text,
// and a page that declares utf-8 is converted, so its three-byte character comes back as the two
// bytes D6 D0.
INSTANTIATE_TEST_SUITE_P(
    Service, ExtractStreamAddress,
    testing::Values(
        PageCase{"One", R"(<script>var d={"playurl":"https://cdn.example.test/a.m4a?x=1"};</script>)", "https://cdn.example.test/a.m4a?x=1"},
        PageCase{"TwoTakesFirst", R"({"playurl":"http://a.example.test/1"},{"playurl":"http://a.example.test/2"})", "http://a.example.test/1"},
        PageCase{"OtherCase", R"({"PLAYURL":"http://a.example.test/up"})", "http://a.example.test/up"},
        PageCase{"EscapesKept", R"({"playurl":"http:\/\/a.example.test\/x"})", R"(http:\/\/a.example.test\/x)"},
        PageCase{"NoMarker", "<html>nothing here</html>", ""},
        PageCase{"EmptyAddress", R"({"playurl":""})", ""},
        PageCase{"EmptyPage", "", ""},
        PageCase{"Utf8PageDecoded", "<meta charset=\"utf-8\"><p>\xE4\xB8\xAD</p>{\"playurl\":\"http://a.example.test/\xE4\xB8\xAD\"}",
            "http://a.example.test/\xD6\xD0"}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The share id "a&b#c" must arrive as "a%26b%23c"; the header list is compared whole, so the play
// page request must send exactly these six headers in this order, unlike the homepage request.
TEST(ExtractStreamAddressRequest, ShareIdIsPercentEncodedAndDefaultsAreSent)
{
    auto& server = TestServer::Instance();
    server.Script("/play?s=a%26b%23c", {.body = R"({"playurl":"http://a.example.test/ok"})"});
    regex::RegexMatcher matcher;
    const std::string host = "127.0.0.1:" + std::to_string(server.HttpsPort());
    EXPECT_EQ(service::ExtractStreamAddress(matcher, host, "a&b#c"), "http://a.example.test/ok");
    const auto requests = server.RequestsFor("/play?s=a%26b%23c");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headerLines, (std::vector<std::string>{
        "Host: " + host,
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
        "Accept: text/html, application/xhtml+xml, */*",
        "Accept-Encoding: gbk, GB2312",
        "Accept-Language: zh-cn",
        "Cache-Control: no-cache",
    }));
}

// The marker sits at the start of the body, yet a page over MaxAnswerBytes still fails the request
// and gives empty text, so the cap is enforced before any matching.
TEST(ExtractStreamAddressRequest, AnOversizedPageIsAFailedRequest)
{
    auto& server = TestServer::Instance();
    server.Script("/play?s=huge", {.body = R"({"playurl":"http://a.example.test/x"})" + std::string(service::MaxAnswerBytes, ' ')});
    regex::RegexMatcher matcher;
    EXPECT_EQ(service::ExtractStreamAddress(matcher, "127.0.0.1:" + std::to_string(server.HttpsPort()), "huge"), "");
}

} // namespace
