// SPDX-License-Identifier: MIT
#include "service/homepage.h"

#include "http/http_clients.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace {

using test_support::TestServer;

// Path the test server scripts for homepage requests; it matches the path of the URL that
// service::HomepageUrl builds.
constexpr char HomepagePath[] = "/cgi/fcgi-bin/kg_ugc_get_homepage";

// Host and port of the test server's HTTPS listener on the loopback address, in the form
// FetchHomepagePage and the expected headers take.
std::string Host(TestServer& server)
{
    return "127.0.0.1:" + std::to_string(server.HttpsPort());
}

TEST(FetchHomepagePage, SendsTheClientDefaultsAndUnwrapsTheAnswer)
{
    auto& server = TestServer::Instance();
    // The scripted body is percent-encoded and wrapped; the fetch must decode it (the "+" becomes
    // a space) and cut the wrapper to give plain JSON.
    server.Script(HomepagePath, {.body = "jsonp_homepage_cb(%7B%22data%22%3A%7B%22nickname%22%3A%22A+B%22%7D%7D)"});

    const text::Text json = service::FetchHomepagePage(Host(server), "u&1", 2);

    EXPECT_EQ(json, R"({"data":{"nickname":"A B"}})");
    // The uid "u&1" must reach the server encoded as "u%261"; start comes from the page argument
    // and num is always 10.
    const std::string target = std::string(HomepagePath) + "?type=get_uinfo&start=2&num=10&share_uid=u%261";
    const auto requests = server.RequestsFor(target);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.back();
    EXPECT_EQ(request.requestLine, "GET " + target + " HTTP/1.1");
    // Compared as a whole list, so the order and exact count of header lines matter; the Referer
    // repeats the full request URL.
    EXPECT_EQ(request.headerLines, (std::vector<std::string>{
        "Host: " + Host(server),
        "Accept: */*",
        "Referer: https://" + Host(server) + target,
        "Accept-Language: zh-cn",
        std::string("User-Agent: ") + http::DefaultAgent,
    }));
}

TEST(FetchHomepagePage, FailuresAndShortAnswersGiveEmptyText)
{
    auto& server = TestServer::Instance();
    // Port 1 on the loopback host is not the test server, so the request fails and the result is
    // empty text.
    EXPECT_EQ(service::FetchHomepagePage("127.0.0.1:1", "u", 1), "");
    // A 19-byte body is cut to nothing: the wrapper takes 18 leading bytes and the last byte.
    server.Script(HomepagePath, {.body = std::string(19, 'x')});
    EXPECT_EQ(service::FetchHomepagePage(Host(server), "u", 1), "");
    server.Script(HomepagePath, {.status = 500, .reason = "Internal Server Error", .body = std::string(18, 'p') + "{}" + ")"});
    EXPECT_EQ(service::FetchHomepagePage(Host(server), "u", 1), "{}") << "the body of an error status is used";
}

TEST(FetchHomepagePage, AnAnswerOverTheCapIsAFailedRequest)
{
    auto& server = TestServer::Instance();
    // The body is MaxAnswerBytes plus 21 bytes; going over the cap fails the whole request instead
    // of cutting the answer.
    server.Script(HomepagePath, {.body = std::string(18, 'p') + std::string(service::MaxAnswerBytes, ' ') + "{}" + ")"});
    EXPECT_EQ(service::FetchHomepagePage(Host(server), "big", 1), "");
}

} // namespace
