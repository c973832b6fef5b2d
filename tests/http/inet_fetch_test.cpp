// SPDX-License-Identifier: MIT
#include "http/http_clients.h"
#include "tests/http/wire_helpers.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using http::InetFetch;
using http::InetFetchRequest;
using http::InetFetchResult;
using test_support::Reply;
using test_support::TestServer;

// The agent line the server should receive whenever the request leaves the agent to the client,
// whatever other defaults are on or off.
const std::string Agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// One wire row: configure may be null to keep every default, and lines are the header lines
// expected as wire::ChosenLines selects them, with "{url}" standing for the request's own URL.
struct WireCase {
    const char* label;
    std::function<void(InetFetchRequest&)> configure;
    // std::nullopt leaves request.cookies unset, so the shared cookie store is used; a value, even
    // an empty one, is handed over as the request's own cookies.
    std::optional<std::string> cookies;
    std::string method;
    std::vector<std::string> lines;
    // The exact body bytes expected at the server; empty for every GET row.
    std::string body;
};

// Reports a failing row by its label instead of trying to print the std::function member.
void PrintTo(const WireCase& c, std::ostream* os)
{
    *os << c.label;
}

// Each row sends one request to its own path and checks the request line, the chosen header lines
// and the body.
class InetFetchWire : public testing::TestWithParam<WireCase> { };

TEST_P(InetFetchWire, SendsExactly)
{
    const WireCase& c = GetParam();
    TestServer& server = TestServer::Instance();
    // One path per label keeps each row's requests apart on the shared server, which the
    // single-request assertion below depends on.
    const std::string target = std::string("/inet/") + c.label;
    InetFetchRequest request;
    request.url = server.HttpUrl(target);
    // request.cookies points at a string the fetch may write merged cookies into, so it points at
    // this mutable copy and not at the const row.
    std::optional<std::string> cookies = c.cookies;
    if (cookies)
        request.cookies = &*cookies;
    if (c.configure)
        c.configure(request);
    // The result is not inspected here; only what reached the server matters.
    InetFetch(request);

    const auto arrived = server.RequestsFor(target);
    ASSERT_EQ(arrived.size(), 1u);
    // The request line carries only the path; the proxy test expects the full URL in that place
    // instead.
    EXPECT_EQ(arrived[0].requestLine, c.method + " " + target + " HTTP/1.1");
    // WithUrl fills in "{url}", so the default Referer line is expected to name the very URL being
    // fetched.
    EXPECT_EQ(wire::ChosenLines(arrived[0]), wire::WithUrl(c.lines, request.url));
    EXPECT_EQ(arrived[0].body, c.body);
}

INSTANTIATE_TEST_SUITE_P(Http, InetFetchWire,
    testing::Values(WireCase { "DefaultsGet", nullptr, std::nullopt, "GET",
                        { Agent, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" }, "" },
        WireCase { "DefaultsPost",
            [](InetFetchRequest& r) {
                // Method 1 sends POST with postText as the body and adds the form Content-Type
                // after the other defaults; method 9 in the next row sends GET.
                r.method = 1;
                r.postText = "a=1";
            },
            std::nullopt, "POST",
            { Agent, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn",
                "Content-Type: application/x-www-form-urlencoded" },
            "a=1" },
        WireCase { "MethodNineIsGet", [](InetFetchRequest& r) { r.method = 9; }, std::nullopt, "GET",
            { Agent, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" }, "" },
        WireCase { "GetSendsNoBody", [](InetFetchRequest& r) { r.postBytes = text::ByteSet::FromBytes("ignored"); },
            std::nullopt, "GET", { Agent, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" }, "" },
        WireCase { "CallerAgentLineIsTheAgent", [](InetFetchRequest& r) { r.headers = "user-agent: X Agent "; },
            std::nullopt, "GET", { "User-Agent: X Agent ", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" },
            "" },
        WireCase { "AgentFromAnyCaseLineWhenNotNormalised",
            [](InetFetchRequest& r) {
                // With normalising off, the caller's lowercase agent line goes out exactly as
                // written, inner blanks included, and with defaults off it is the only line.
                r.headers = "user-agent:  Y ";
                r.normaliseHeaders = false;
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "user-agent:  Y " }, "" },
        // An agent line without a value sends the agent the client reports, not no agent at all.
        WireCase { "EmptyAgentLineSendsTheReportedAgent", [](InetFetchRequest& r) { r.headers = "User-Agent:"; },
            std::nullopt, "GET", { Agent, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" }, "" },
        WireCase { "BlankAgentLineInAnyCaseSendsTheReportedAgent",
            [](InetFetchRequest& r) {
                // A blank agent value is replaced by the reported agent line, placed first, while
                // the caller's other line keeps its own spelling because normalising is off.
                r.headers = "user-agent:   \r\nX-A: 1";
                r.normaliseHeaders = false;
            },
            std::nullopt, "GET", { Agent, "X-A: 1", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" }, "" },
        WireCase { "NoDefaultsStillAnAgent", [](InetFetchRequest& r) { r.addDefaultHeaders = false; }, std::nullopt,
            "GET", { Agent }, "" },
        WireCase { "CallerAcceptKeepsItsPlace", [](InetFetchRequest& r) { r.headers = "x-a: 1\r\naccept: text/html"; },
            std::nullopt, "GET", { Agent, "X-A: 1", "Accept: text/html", "Referer: {url}", "Accept-Language: zh-cn" },
            "" },
        WireCase { "CookiesSuppliedEmptySendNothing", [](InetFetchRequest& r) { r.addDefaultHeaders = false; },
            std::string(), "GET", { Agent }, "" },
        WireCase { "CookiesLineLast", nullptr, std::string("a=1; b=2"), "GET",
            { Agent, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", "Cookie: a=1; b=2" }, "" },
        WireCase { "CookiesWithPrefixSentAsIs", [](InetFetchRequest& r) { r.addDefaultHeaders = false; },
            std::string("Cookie: a=1"), "GET", { Agent, "Cookie: a=1" }, "" }),
    [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.label); });

// result.agent holds the trimmed agent value, not the line: "user-agent:  Y " reports "Y" even
// though the wire carries the untrimmed line.
TEST(InetFetch, AgentNamedInResult)
{
    TestServer& server = TestServer::Instance();
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/agent");
    InetFetchResult result;
    // Each tuple is the caller's header text, the normaliseHeaders flag and the agent expected in
    // the result.
    const std::vector<std::tuple<std::string, bool, std::string>> cases {
        { "", true, http::DefaultAgent },
        { "user-agent: X", true, "X" },
        { "user-agent:  Y ", false, "Y" },
        { "User-Agent:", true, http::DefaultAgent },
    };
    // The same request and result are reused, so every case sets both fields itself rather than
    // inheriting them from the previous one.
    for (const auto& [headers, normalise, agent] : cases) {
        request.headers = headers;
        request.normaliseHeaders = normalise;
        InetFetch(request, &result);
        EXPECT_EQ(result.agent, agent) << headers;
    }
}

// The bytes of postText are sent unchanged and also handed back in result.postBytes.
TEST(InetFetch, PostTextBytesHandedBackAsPostBytes)
{
    TestServer& server = TestServer::Instance();
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/postbytes");
    request.method = 1;
    request.postText = "q=\xB8\xE8";
    InetFetchResult result;
    InetFetch(request, &result);
    EXPECT_EQ(result.postBytes.View(), "q=\xB8\xE8");
    ASSERT_EQ(server.RequestsFor("/inet/postbytes").size(), 1u);
    EXPECT_EQ(server.RequestsFor("/inet/postbytes")[0].body, "q=\xB8\xE8");
}

// For every status the body is still returned, responseHeaders is the raw block from status line
// to empty line, Content-Length included, and responseCookies drops the cookie's path attribute.
TEST(InetFetch, RawHeaderBlockWithStatusLineAndEmptyLine)
{
    TestServer& server = TestServer::Instance();
    for (const int status : { 200, 404, 500 }) {
        const std::string target = "/inet/status/" + std::to_string(status);
        server.Script(target,
            Reply { .status = status, .reason = "Why", .headerLines = { "Set-Cookie: a=1; path=/" }, .body = "b" });
        InetFetchRequest request;
        request.url = server.HttpUrl(target);
        InetFetchResult result;
        EXPECT_EQ(InetFetch(request, &result).View(), "b");
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.responseHeaders,
            "HTTP/1.1 " + std::to_string(status) + " Why\r\nSet-Cookie: a=1; path=/\r\nContent-Length: 1\r\n\r\n");
        EXPECT_EQ(result.responseCookies, "a=1");
    }
}

// A 6000-byte header value must not cut the block short: the long line arrives whole and the
// Set-Cookie line after it is still collected.
TEST(InetFetch, HeaderBlockOfAnySizeGivenWhole)
{
    TestServer& server = TestServer::Instance();
    const std::string longValue(6000, 'v');
    server.Script("/inet/bigheaders", Reply { .headerLines = { "X-Long: " + longValue, "Set-Cookie: late=1" } });
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/bigheaders");
    InetFetchResult result;
    InetFetch(request, &result);
    EXPECT_NE(result.responseHeaders.find("X-Long: " + longValue + "\r\n"), std::string::npos);
    EXPECT_TRUE(result.responseHeaders.ends_with("\r\n\r\n"));
    EXPECT_EQ(result.responseCookies, "late=1");
}

TEST(InetFetch, MergeAndBareLineFeedsInResponseLines)
{
    TestServer& server = TestServer::Instance();
    // A bare "\n" inside a Set-Cookie line must not carry the next line into the cookie text,
    // from where it would go out again as a forged request header.
    server.Script(
        "/inet/merge", Reply { .headerLines = { "Set-Cookie: a=1\nX-Sneaky: 1", "Set-Cookie: b=2; path=/" } });
    // The caller's cookies go in first and come back merged: new pairs "a=1; b=2" lead and the
    // older "c=3" follows, while "b=0" is replaced.
    std::string cookies = "b=0; c=3";
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/merge");
    request.cookies = &cookies;
    InetFetchResult result;
    InetFetch(request, &result);
    EXPECT_EQ(cookies, "a=1; b=2; c=3");
    // When the caller supplies cookies, responseCookies reports the merged text instead of only
    // the cookies of this response.
    EXPECT_EQ(result.responseCookies, "a=1; b=2; c=3");
}

// The store is cleared at both ends so that no other test sees "stored=1" or leaves its own
// cookies here.
TEST(InetFetch, SharedCookieStoreOnlyWhenCookiesLeftOut)
{
    TestServer& server = TestServer::Instance();
    http::ClearCookieStore();
    server.Script("/inet/store/set", Reply { .headerLines = { "Set-Cookie: stored=1; path=/" } });
    // The URL-only call leaves cookies out, so the cookie it receives goes into the shared store.
    InetFetch(server.HttpUrl("/inet/store/set"));

    InetFetch(server.HttpUrl("/inet/store/left-out"));
    std::string supplied;
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/store/supplied");
    // An empty supplied string still counts as supplied, so the stored cookie is not sent with it.
    request.cookies = &supplied;
    InetFetch(request);
    // ObjectFetch is expected not to send the stored cookie at all.
    http::ObjectFetch(server.HttpUrl("/inet/store/object"));

    const auto leftOut = server.RequestsFor("/inet/store/left-out");
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].LinesNamed("Cookie"), std::vector<std::string> { "Cookie: stored=1" });
    ASSERT_EQ(server.RequestsFor("/inet/store/supplied").size(), 1u);
    EXPECT_TRUE(server.RequestsFor("/inet/store/supplied")[0].LinesNamed("Cookie").empty());
    ASSERT_EQ(server.RequestsFor("/inet/store/object").size(), 1u);
    EXPECT_TRUE(server.RequestsFor("/inet/store/object")[0].LinesNamed("Cookie").empty());
    http::ClearCookieStore();
}

// A 301 to a relative Location is followed and only the final reply's headers are kept; noRedirect
// returns the 301 itself, and a redirect to a file URL fails with status 0 and an empty body.
TEST(InetFetch, RedirectsFollowedUnlessNoRedirectAndNeverToOtherSchemes)
{
    TestServer& server = TestServer::Instance();
    server.Script("/inet/redirect/from", Reply { .status = 301, .headerLines = { "Location: /inet/redirect/to" } });
    server.Script("/inet/redirect/to", Reply { .body = "arrived" });
    server.Script("/inet/redirect/file", Reply { .status = 302, .headerLines = { "Location: file:///etc/passwd" } });
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/redirect/from");
    InetFetchResult result;
    EXPECT_EQ(InetFetch(request, &result).View(), "arrived");
    EXPECT_TRUE(result.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n"));

    // The request is reused, so noRedirect is switched off again before the file redirect.
    request.noRedirect = true;
    InetFetch(request, &result);
    EXPECT_EQ(result.status, 301);

    request.noRedirect = false;
    request.url = server.HttpUrl("/inet/redirect/file");
    EXPECT_TRUE(InetFetch(request, &result).empty());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error.code, CURLE_UNSUPPORTED_PROTOCOL);
}

TEST(InetFetch, HttpsWithCapitalScheme)
{
    TestServer& server = TestServer::Instance();
    std::string url = server.HttpsUrl("/inet/tls");
    // Only the scheme changes case; the listener check below shows the capitalised scheme still
    // reached the TLS listener.
    url.replace(0, 5, "HTTPS");
    InetFetchRequest request;
    request.url = url;
    InetFetchResult result;
    EXPECT_EQ(InetFetch(request, &result).View(), "ok");
    ASSERT_EQ(server.RequestsFor("/inet/tls").size(), 1u);
    EXPECT_EQ(server.RequestsFor("/inet/tls")[0].listener, "https");
}

// Each CertificateCase names a server certificate and whether it is faulty.
class InetFetchCertificate : public testing::TestWithParam<test_support::CertificateCase> {};

// The sound certificate gets the page; a faulty one gives exactly what a refused connection
// gives, and the server behind it sees no request.
TEST_P(InetFetchCertificate, SoundAnsweredFaultyFailsLikeARefusedConnection)
{
    TestServer& server = TestServer::Instance();
    const std::string target = std::string("/inet/certificate/") + GetParam().name;
    server.Script(target, { .headerLines = { "Set-Cookie: fresh=1" }, .body = "page" });
    // Both fetches go through this lambda, so both start from the same preset result and the same
    // cookies; equal fields afterwards mean both failures wrote or kept them the same way.
    const auto fetch = [](const std::string& url, std::string& cookies, InetFetchResult& result) {
        InetFetchRequest request;
        request.url = url;
        request.cookies = &cookies;
        result.status = -5;
        result.responseHeaders = "preset";
        return std::string(InetFetch(request, &result).View());
    };
    // The same starting cookies as the refused fetch below, so equal cookie text afterwards shows
    // the failed TLS fetch merged nothing in.
    std::string cookies = "a=1;";
    InetFetchResult result;
    const std::string body = fetch(server.HttpsUrl(GetParam(), target), cookies, result);
    const auto arrived = server.RequestsFor(target);

    // A sound certificate gives the page with status 200, merges the response's cookie into the
    // caller's string and reaches the TLS listener exactly once.
    if (!GetParam().fault) {
        EXPECT_EQ(body, "page");
        EXPECT_EQ(result.status, 200);
        EXPECT_NE(cookies.find("fresh=1"), std::string::npos) << cookies;
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].listener, "https");
        return;
    }
    // Port 9 (discard) on loopback: nothing listens there on a test machine.
    std::string refusedCookies = "a=1;";
    InetFetchResult refused;
    EXPECT_EQ(body, fetch("http://127.0.0.1:9/x", refusedCookies, refused));
    EXPECT_EQ(refused.error.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(result.error.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(result.status, refused.status);
    EXPECT_EQ(result.responseHeaders, refused.responseHeaders);
    EXPECT_EQ(result.responseCookies, refused.responseCookies);
    // The byte views are copied into strings so that both are compared by content.
    EXPECT_EQ(std::string(result.postBytes.View()), std::string(refused.postBytes.View()));
    EXPECT_EQ(result.agent, refused.agent);
    EXPECT_EQ(cookies, refusedCookies);
    EXPECT_TRUE(arrived.empty());
}

INSTANTIATE_TEST_SUITE_P(Http, InetFetchCertificate, testing::ValuesIn(test_support::CertificateCases),
    [](const testing::TestParamInfo<test_support::CertificateCase>& info) { return std::string(info.param.name); });

// One fetch yields two records, the first at the proxy listener with the absolute URL in its
// request line.
TEST(InetFetch, ThroughProxy)
{
    TestServer& server = TestServer::Instance();
    server.AllowProxyWithoutCredentials();
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/proxied");
    request.proxy = server.ProxyAddress();
    EXPECT_EQ(InetFetch(request).View(), "ok");
    const auto arrived = server.RequestsFor("/inet/proxied");
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].listener, "proxy");
    EXPECT_EQ(arrived[0].requestLine, "GET " + request.url + " HTTP/1.1");
}

// The connection drops after 100 of 1000 body bytes; the fetch returns nothing at all and reports
// an error.
TEST(InetFetch, ResetMidBodyGivesNothingRatherThanHalfABody)
{
    TestServer& server = TestServer::Instance();
    server.Script("/inet/reset", Reply { .body = std::string(1000, 'r'), .resetAfter = 100 });
    InetFetchResult result;
    InetFetchRequest request;
    request.url = server.HttpUrl("/inet/reset");
    EXPECT_TRUE(InetFetch(request, &result).empty());
    EXPECT_FALSE(result.error.ok());
}

// The URL has no host, so the fetch returns empty text and leaves the result's preset status of 77
// as it was.
TEST(InetFetch, UrlWithoutHostWritesNothing)
{
    InetFetchRequest request;
    request.url = "http:///nohost";
    InetFetchResult result;
    result.status = 77;
    EXPECT_TRUE(InetFetch(request, &result).empty());
    EXPECT_EQ(result.status, 77);
}

} // namespace
