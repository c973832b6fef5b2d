// SPDX-License-Identifier: MIT
#include "http/pending_events.h"
#include "http/winhttp_fetch.h"
#include "tests/support/stalling_resolver.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using http::WinHttpFetch;
using http::WinHttpFetchRequest;
using http::WinHttpFetchResult;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TestServer;
namespace message = http::winhttp_message;

// The default header lines, in the order a plain GET sends them. The form type line joins only a
// form post, between the language and cache lines.
const std::string AgentLine = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
const std::string AcceptLine = "Accept: text/html, application/xhtml+xml, */*";
const std::string EncodingLine = "Accept-Encoding: gbk, GB2312";
const std::string LanguageLine = "Accept-Language: zh-cn";
const std::string FormLine = "Content-Type: application/x-www-form-urlencoded";
const std::string CacheLine = "Cache-Control: no-cache";
const std::vector<std::string> GetLines { AgentLine, AcceptLine, EncodingLine, LanguageLine, CacheLine };

// "中文" in the program's text (GBK).
const std::string ChineseGbk = "\xD6\xD0\xCE\xC4";

// Every test shares one server instance and its records. Each test therefore asks for its own
// paths, so RequestsFor finds only that test's requests.
TestServer& Server()
{
    return TestServer::Instance();
}

// The lines the client chose: all but Host and Content-Length, which the transport adds.
std::vector<std::string> ChosenLines(const RecordedRequest& request)
{
    // Host and Content-Length are dropped because the transport adds them. What is left is
    // compared in order against the expected list.
    std::vector<std::string> lines;
    for (const std::string& line : request.headerLines) {
        if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: "))
            lines.push_back(line);
    }
    return lines;
}

// The one request recorded for target (or a target ending with it, such as a proxy's absolute
// form); fails the test when there is not exactly one.
RecordedRequest OnlyRequestFor(const std::string& target)
{
    // When nothing was recorded, this returns an empty record instead of calling front() on an
    // empty vector. The caller's checks then fail on empty fields rather than crash.
    const auto requests = Server().RequestsFor(target);
    EXPECT_EQ(requests.size(), 1u) << target;
    return requests.empty() ? RecordedRequest {} : requests.front();
}

// A socket descriptor closed at the end of the test.
class BoundSocket {
public:
    // The socket is opened by the member initializer, so each BoundSocket holds a fresh descriptor
    // from construction on.
    BoundSocket() = default;
    ~BoundSocket()
    {
        // If socket() failed, fd_ is -1 and there is nothing to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copying is deleted so the one descriptor is closed exactly once.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    int get() const { return fd_; }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
};

// Out-parameters preset by the caller, to see which ones a call writes.
WinHttpFetchResult PresetResult()
{
    // Each field gets a distinct non-empty value. An expectation that still sees it proves the
    // fetch left that field alone.
    WinHttpFetchResult result;
    result.responseCookies = "preset=1";
    result.responseHeaders = "preset headers";
    result.redirectLocation = "preset location";
    result.statusText = "preset status";
    result.responseBody = text::ByteSet::FromBytes("preset body");
    return result;
}

// ---------------------------------------------------------------------------------------------
// Request line and default header lines.

struct MethodCase {
    const char* name;
    // The method is passed as a raw int, so the table can also hold numbers outside the method
    // table.
    int method;
    const char* postText;
    const char* requestLine;
    std::vector<std::string> lines;
    const char* body;
};

void PrintTo(const MethodCase& c, std::ostream* os)
{
    *os << c.name;
}

class WinHttpFetchMethodTest : public testing::TestWithParam<MethodCase> { };

TEST_P(WinHttpFetchMethodTest, SendsMethodDefaultLinesInOrderAndBody)
{
    const MethodCase& c = GetParam();
    // The path is built from the case name, so each case's request is recorded under its own
    // target.
    const std::string path = std::string("/method-") + c.name;
    WinHttpFetchRequest request;
    request.url = Server().HttpUrl(path);
    request.method = c.method;
    request.postText = c.postText;
    WinHttpFetchResult result;
    EXPECT_EQ(WinHttpFetch(request, &result), "ok");
    EXPECT_EQ(result.statusText, "200 OK");

    const auto sent = OnlyRequestFor(path);
    // Only the verb varies; the target is the path exactly as asked for.
    EXPECT_EQ(sent.requestLine, std::string(c.requestLine) + " " + path + " HTTP/1.1");
    EXPECT_EQ(ChosenLines(sent), c.lines);
    EXPECT_EQ(sent.body, c.body);
}

// Methods 0, 1 and 3 give GET, POST and PUT. Both 9 and -1 fall back to GET.
INSTANTIATE_TEST_SUITE_P(Methods, WinHttpFetchMethodTest,
    testing::Values(MethodCase { "get", 0, "", "GET", GetLines, "" },
        // The body goes out with every method, and no form type comes with it.
        MethodCase { "get_with_body", 0, "q=1", "GET", GetLines, "q=1" },
        // A form post gains the form type, between the language and cache lines.
        MethodCase { "post", 1, "a=1&b=2", "POST",
            { AgentLine, AcceptLine, EncodingLine, LanguageLine, FormLine, CacheLine }, "a=1&b=2" },
        MethodCase { "put", 3, "data", "PUT", GetLines, "data" },
        // Outside the table: GET.
        MethodCase { "nine", 9, "", "GET", GetLines, "" }, MethodCase { "negative", -1, "", "GET", GetLines, "" }),
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

TEST(WinHttpFetchBodyTest, PostBytesWinOverPostTextAndKeepZeroBytes)
{
    WinHttpFetchRequest request;
    request.url = Server().HttpUrl("/post-bytes");
    request.method = http::MethodPost;
    request.postText = "ignored";
    // The explicit length 3 keeps the zero byte between 'a' and 'b'; a C string would end at it.
    // The server must receive all three bytes and not "ignored".
    request.postBytes = text::ByteSet::FromBytes(std::string_view("a\0b", 3));
    WinHttpFetch(request);
    EXPECT_EQ(OnlyRequestFor("/post-bytes").body, std::string("a\0b", 3));
}

// ---------------------------------------------------------------------------------------------
// The header text: the caller's lines, defaults by probe, normalising, keep-alive, cookie line.

struct HeaderCase {
    const char* name;
    const char* headers;
    const char* cookies;
    bool addDefaultHeaders;
    bool normaliseHeaders;
    std::vector<std::string> lines;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class WinHttpFetchHeaderTest : public testing::TestWithParam<HeaderCase> { };

TEST_P(WinHttpFetchHeaderTest, SendsTheHeaderTextLineByLine)
{
    const HeaderCase& c = GetParam();
    const std::string path = std::string("/headers-") + c.name;
    // The request holds only this local's address, so it has to outlive the call that reads and
    // may rewrite it.
    text::Text cookies = c.cookies;
    WinHttpFetchRequest request;
    request.url = Server().HttpUrl(path);
    request.headers = c.headers;
    request.cookies = &cookies;
    request.addDefaultHeaders = c.addDefaultHeaders;
    request.normaliseHeaders = c.normaliseHeaders;
    WinHttpFetchResult result;
    EXPECT_EQ(WinHttpFetch(request, &result), "ok");
    EXPECT_EQ(result.statusText, "200 OK");
    EXPECT_EQ(ChosenLines(OnlyRequestFor(path)), c.lines);
}

// Worked orders: a caller line that replaces a default comes first, followed by the remaining
// defaults. A keep-alive line is removed only when a line break follows it. In
// "keep_alive_other_case" only the name is capitalised, and "Keep-Alive" does not match, so it
// stays. Cookie text that already starts with "Cookie: " is not prefixed a second time.
INSTANTIATE_TEST_SUITE_P(HeaderText, WinHttpFetchHeaderTest,
    testing::Values(
        // The caller's agent replaces the default one; names are capitalised first.
        HeaderCase { "own_agent", "user-agent: Mine", "", true, true,
            { "User-Agent: Mine", AcceptLine, EncodingLine, LanguageLine, CacheLine } },
        // "Accept: " does not match "Accept-Encoding:", so the default Accept line still comes.
        HeaderCase { "own_encoding", "Accept-Encoding: identity", "", true, true,
            { "Accept-Encoding: identity", AgentLine, AcceptLine, LanguageLine, CacheLine } },
        HeaderCase { "not_normalised", "x-low: 1", "", false, false, { "x-low: 1" } },
        HeaderCase { "keep_alive_middle", "Connection: keep-alive\r\nX-After: 1", "", false, true, { "X-After: 1" } },
        // As the last line it has no line break behind it once normalised, so it stays.
        HeaderCase { "keep_alive_last", "X-Before: 1\r\nConnection: keep-alive", "", false, true,
            { "X-Before: 1", "Connection: keep-alive" } },
        HeaderCase { "keep_alive_other_case", "connection: Keep-Alive\r\nX-After: 1", "", false, true,
            { "Connection: Keep-Alive", "X-After: 1" } },
        HeaderCase { "cookie_line", "", "a=1; b=2", true, true,
            { AgentLine, AcceptLine, EncodingLine, LanguageLine, CacheLine, "Cookie: a=1; b=2" } },
        HeaderCase { "cookie_prefixed", "", "Cookie: a=1", false, true, { "Cookie: a=1" } },
        // The caller's own Cookie line wins; cookies go unsent.
        HeaderCase { "caller_cookie", "Cookie: z=9", "a=1", false, true, { "Cookie: z=9" } },
        // Nothing at all to add: the request goes out with no lines of the client's own.
        HeaderCase { "empty", "", "", false, true, {} }),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Cookies: collected, merged into the caller's text, never kept by the client itself.

class WinHttpFetchCookieTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each cookie test. The response sets b=3, with a Path attribute, and then
        // a=9.
        Server().Script("/cookies", { .headerLines = { "Set-Cookie: b=3; Path=/", "Set-Cookie: a=9" }, .body = "c" });
    }
};

TEST_F(WinHttpFetchCookieTest, MergesResponseCookiesIntoTheCallersText)
{
    // Worked merge: the response gives "b=3; a=9" in arrival order with the attribute dropped.
    // Then a=9 replaces the caller's a=1, and c=2, which the response lacks, is appended. The
    // result is "b=3; a=9; c=2", written both into the caller's text and into the result.
    text::Text cookies = "a=1; c=2";
    WinHttpFetchRequest request;
    request.url = Server().HttpUrl("/cookies");
    request.cookies = &cookies;
    WinHttpFetchResult result;
    WinHttpFetch(request, &result);
    EXPECT_EQ(result.responseCookies, "b=3; a=9; c=2");
    EXPECT_EQ(cookies, "b=3; a=9; c=2");
}

TEST_F(WinHttpFetchCookieTest, WithoutMergeOrCookiesOnlyCollects)
{
    text::Text cookies = "a=1";
    WinHttpFetchRequest request;
    request.url = Server().HttpUrl("/cookies");
    request.cookies = &cookies;
    // With merging off, the result holds only the collected cookies and the caller's text is left
    // as it was.
    request.mergeCookies = false;
    WinHttpFetchResult result;
    WinHttpFetch(request, &result);
    EXPECT_EQ(result.responseCookies, "b=3; a=9");
    EXPECT_EQ(cookies, "a=1");

    // The same result object is reused. The second call overwrites responseCookies rather than
    // appending, and an empty caller text stays empty even with merging on.
    text::Text empty;
    request.cookies = &empty;
    request.mergeCookies = true;
    WinHttpFetch(request, &result);
    EXPECT_EQ(result.responseCookies, "b=3; a=9");
    EXPECT_EQ(empty, "");
}

TEST_F(WinHttpFetchCookieTest, CallersCookieLineStillMerges)
{
    text::Text cookies = "c=2";
    WinHttpFetchRequest request;
    request.url = Server().HttpUrl("/cookies");
    // The caller's own Cookie line keeps the cookie text from being sent, but the response's
    // cookies are still merged into it.
    request.headers = "Cookie: z=9";
    request.cookies = &cookies;
    WinHttpFetch(request);
    EXPECT_EQ(cookies, "b=3; a=9; c=2");
}

TEST_F(WinHttpFetchCookieTest, NoCookiesAreKeptBetweenOrWithinCalls)
{
    // A redirect that sets a cookie: with no cookie text the follow-up must not carry it.
    Server().Script("/cookie-redirect",
        { .status = 302, .reason = "Found", .headerLines = { "Set-Cookie: s=1", "Location: /cookie-after" } });
    // None of these calls passes cookie text. The Set-Cookie lines from /cookies and from the
    // redirect must not show up on the redirect target or on a later call.
    WinHttpFetch(Server().HttpUrl("/cookies"));
    WinHttpFetch(Server().HttpUrl("/cookie-redirect"));
    WinHttpFetch(Server().HttpUrl("/cookie-later"));
    EXPECT_TRUE(OnlyRequestFor("/cookie-after").LinesNamed("Cookie").empty());
    EXPECT_TRUE(OnlyRequestFor("/cookie-later").LinesNamed("Cookie").empty());
}

// ---------------------------------------------------------------------------------------------
// Status text, header block, redirects.

TEST(WinHttpFetchStatusTest, ErrorStatusIsNoFailure)
{
    Server().Script(
        "/missing", { .status = 404, .reason = "Not Found", .headerLines = { "X-Why: gone" }, .body = "gone" });
    // A 404 is a normal answer: its body is the page and error stays ok.
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/missing") }, &result), "gone");
    EXPECT_EQ(result.statusText, "404 Not Found");
    // The header block keeps the status line and ends with the empty line. Content-Length is the
    // server's, added for the four-byte body.
    EXPECT_EQ(result.responseHeaders, "HTTP/1.1 404 Not Found\r\nX-Why: gone\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(result.responseBody, text::ByteSet::FromBytes("gone"));
    // With no Set-Cookie, responseCookies is written as empty. redirectLocation keeps its preset
    // value because no Location came.
    EXPECT_EQ(result.responseCookies, "");
    EXPECT_EQ(result.redirectLocation, "preset location");
    EXPECT_TRUE(result.error.ok());
}

TEST(WinHttpFetchStatusTest, NoRedirectReturnsTheRedirectItself)
{
    Server().Script(
        "/moved", { .status = 302, .reason = "Found", .headerLines = { "Location: /moved-target" }, .body = "moved" });
    WinHttpFetchResult result = PresetResult();
    // With noRedirect the 302's own body is the page. The Location is given back as sent,
    // relative, and never requested.
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/moved"), .noRedirect = true }, &result), "moved");
    EXPECT_EQ(result.statusText, "302 Found");
    EXPECT_EQ(result.redirectLocation, "/moved-target");
    EXPECT_TRUE(Server().RequestsFor("/moved-target").empty());
}

TEST(WinHttpFetchStatusTest, LastLocationLineWins)
{
    // The two Location names differ only in case. Both match and the later one is kept; the empty
    // body gives an empty page.
    Server().Script("/two-locations",
        { .status = 301, .reason = "Moved Permanently", .headerLines = { "Location: /first", "location: /second" } });
    WinHttpFetchResult result;
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/two-locations"), .noRedirect = true }, &result), "");
    EXPECT_EQ(result.statusText, "301 Moved Permanently");
    EXPECT_EQ(result.redirectLocation, "/second");
}

TEST(WinHttpFetchStatusTest, FollowsRedirectsByDefault)
{
    Server().Script("/hop", { .status = 302, .reason = "Found", .headerLines = { "Location: /hop-target" } });
    Server().Script("/hop-target", { .body = "arrived" });
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/hop") }, &result), "arrived");
    EXPECT_EQ(result.statusText, "200 OK");
    // The final response has no Location line.
    EXPECT_EQ(result.redirectLocation, "preset location");
    // The follow-up request for the Location target goes out as a GET.
    EXPECT_EQ(OnlyRequestFor("/hop-target").requestLine, "GET /hop-target HTTP/1.1");
}

TEST(WinHttpFetchStatusTest, ServerCredentialsAnswerABasicChallenge)
{
    Server().Script("/private",
        { .status = 401,
            .reason = "Unauthorized",
            .headerLines = { "WWW-Authenticate: Basic realm=\"songs\"" },
            .body = "no" });
    WinHttpFetchResult result;
    // The server answers 401 every time, so the final status is still 401. The retry only shows
    // that the credentials were sent.
    WinHttpFetch({ .url = Server().HttpUrl("/private"), .user = "user", .password = "pass" }, &result);
    EXPECT_EQ(result.statusText, "401 Unauthorized");
    const auto requests = Server().RequestsFor("/private");
    // The first request goes out without credentials and the second answers the challenge.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].LinesNamed("Authorization").empty());
    EXPECT_EQ(
        requests[1].LinesNamed("Authorization"), std::vector<std::string> { "Authorization: Basic dXNlcjpwYXNz" });

    // A user without a password gives no credentials at all.
    Server().Script("/private-half",
        { .status = 401, .reason = "Unauthorized", .headerLines = { "WWW-Authenticate: Basic realm=\"songs\"" } });
    WinHttpFetch({ .url = Server().HttpUrl("/private-half"), .user = "user" });
    // Only one request is recorded: with no password there is no retry.
    EXPECT_EQ(Server().RequestsFor("/private-half").size(), 1u);
}

TEST(WinHttpFetchStatusTest, PlainHttpGoesThroughTheProxyWithItsCredentials)
{
    // The proxy passes requests on to loopback only, so the page is the server's own. Asked for
    // by its whole URL, the records hold just the proxy's absolute-form request, not the one it
    // passed on.
    Server().AllowProxyWithoutCredentials();
    // The proxy is the test server's own proxy listener. Records made by that listener carry
    // "proxy".
    const std::string proxy = Server().ProxyAddress();
    const std::string url = Server().HttpUrl("/proxied");
    WinHttpFetchResult result;
    EXPECT_EQ(WinHttpFetch({ .url = url, .proxy = proxy, .proxyUser = "pu", .proxyPassword = "pp" }, &result), "ok");
    const auto sent = OnlyRequestFor(url);
    EXPECT_EQ(sent.listener, "proxy");
    // Through a proxy, plain HTTP uses the absolute form, so the request line holds the whole URL.
    EXPECT_EQ(sent.requestLine, "GET " + url + " HTTP/1.1");
    EXPECT_EQ(
        sent.LinesNamed("Proxy-Authorization"), std::vector<std::string> { "Proxy-Authorization: Basic cHU6cHA=" });

    // Without a password the proxy gets no credentials.
    const std::string halfUrl = Server().HttpUrl("/proxied-half");
    WinHttpFetch({ .url = halfUrl, .proxy = proxy, .proxyUser = "pu" });
    EXPECT_TRUE(OnlyRequestFor(halfUrl).LinesNamed("Proxy-Authorization").empty());
}

class WinHttpFetchCertificateTest : public testing::TestWithParam<test_support::CertificateCase> {};

// The sound certificate gets the page; a faulty one gives exactly what a refused connection
// gives (a failed send, the caller's texts untouched), and the server behind it sees no request.
TEST_P(WinHttpFetchCertificateTest, SoundAnsweredFaultyFailsLikeARefusedConnection)
{
    // Each certificate case uses its own target, so a faulty case can check that its target was
    // never requested.
    const std::string target = std::string("/secure/") + GetParam().name;
    Server().Script(target, { .body = "secure page" });
    WinHttpFetchResult result = PresetResult();
    const std::string page = WinHttpFetch({ .url = Server().HttpsUrl(GetParam(), target) }, &result);

    if (!GetParam().fault) {
        EXPECT_EQ(page, "secure page");
        EXPECT_EQ(result.statusText, "200 OK");
        const auto sent = OnlyRequestFor(target);
        EXPECT_EQ(sent.listener, "https");
        EXPECT_EQ(sent.requestLine, "GET " + target + " HTTP/1.1");
        return;
    }
    // A bound socket that does not listen refuses connections to its port.
    const BoundSocket bound;
    // The zeroed address leaves port 0, so bind() lets the system choose a free port.
    // getsockname() reads that port back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    WinHttpFetchResult refused = PresetResult();
    // ntohs turns the port from network byte order before it goes into the URL.
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // Both failures give the same page text.
    EXPECT_EQ(page, WinHttpFetch({ .url = refusedUrl }, &refused));
    // The two failures differ only in the libcurl code kept in error.
    EXPECT_EQ(refused.error.code, CURLE_COULDNT_CONNECT);

    EXPECT_EQ(result.error.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(result.statusText, message::SendFailed);
    EXPECT_EQ(result.statusText, refused.statusText);
    EXPECT_EQ(result.responseHeaders, refused.responseHeaders);
    EXPECT_EQ(result.responseCookies, refused.responseCookies);
    EXPECT_EQ(result.redirectLocation, refused.redirectLocation);
    EXPECT_EQ(result.responseBody.View(), refused.responseBody.View());
    EXPECT_TRUE(Server().RequestsFor(target).empty());
}

INSTANTIATE_TEST_SUITE_P(Http, WinHttpFetchCertificateTest, testing::ValuesIn(test_support::CertificateCases),
    [](const testing::TestParamInfo<test_support::CertificateCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The URL: object name, and URLs that cannot be cracked.

struct TargetCase {
    // afterHost is appended straight after the server's base URL. requestTarget is what the
    // request line should carry.
    const char* name;
    const char* afterHost;
    const char* requestTarget;
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class WinHttpFetchTargetTest : public testing::TestWithParam<TargetCase> { };

TEST_P(WinHttpFetchTargetTest, RequestsTheObjectName)
{
    const TargetCase& c = GetParam();
    // Several cases request "/", so RequestsFor could match more than one record. The newest
    // record is checked after a count of exactly one more.
    const std::size_t before = Server().Requests().size();
    EXPECT_EQ(WinHttpFetch(Server().HttpUrl("") + c.afterHost), "ok");
    const auto requests = Server().Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().requestLine, std::string("GET ") + c.requestTarget + " HTTP/1.1");
}

// A query or a fragment without a path gives the target "/". Only "path_and_query" keeps its query
// in the request, and its escape is kept unchanged.
INSTANTIATE_TEST_SUITE_P(Urls, WinHttpFetchTargetTest,
    testing::Values(TargetCase { "query_without_path", "?x=1", "/" }, TargetCase { "no_path", "", "/" },
        TargetCase { "path_and_query", "/target-q?x=1&y=%41", "/target-q?x=1&y=%41" },
        TargetCase { "fragment_without_path", "#top", "/" }),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

class WinHttpFetchBadUrlTest : public testing::TestWithParam<std::string> { };

TEST_P(WinHttpFetchBadUrlTest, FailsWith701AndWritesNothingElse)
{
    // A URL that cannot be cracked returns an empty page and only statusText is written; every
    // other preset field must survive.
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = GetParam() }, &result), "");
    EXPECT_EQ(result.statusText, message::BadUrl);
    const WinHttpFetchResult preset = PresetResult();
    EXPECT_EQ(result.responseHeaders, preset.responseHeaders);
    EXPECT_EQ(result.responseCookies, preset.responseCookies);
    EXPECT_EQ(result.redirectLocation, preset.redirectLocation);
    EXPECT_EQ(result.responseBody, preset.responseBody);
}

// Unlike UrlHost and UrlPort, a missing scheme, port 0, a port over 65535 and "8x" are all refused
// here. So are other schemes, an empty host, a CR LF inside the URL and an unclosed bracket.
INSTANTIATE_TEST_SUITE_P(Urls, WinHttpFetchBadUrlTest,
    testing::Values("", "songs.example.test/page", "ftp://127.0.0.1/file", "file:///etc/passwd", "http://",
        "http://:80/", "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1:8x/",
        "http://127.0.0.1/a\r\nX-Forged: 1", "http://[::1/"));

// ---------------------------------------------------------------------------------------------
// Transfers that fail: before the request, before the answer, in the middle of the body.

TEST(WinHttpFetchFailureTest, RefusedConnectionIsASendFailure)
{
    // A bound socket that does not listen refuses connections to its port.
    const BoundSocket bound;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    WinHttpFetchResult result = PresetResult();
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // A refused connection gives an empty page and SendFailed. The headers and body keep their
    // preset values.
    EXPECT_EQ(WinHttpFetch({ .url = url }, &result), "");
    EXPECT_EQ(result.statusText, message::SendFailed);
    EXPECT_EQ(result.error.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(result.responseHeaders, "preset headers");
    EXPECT_EQ(result.responseBody, PresetResult().responseBody);
}

TEST(WinHttpFetchFailureTest, SilentServerTimesOutWithNoResponse)
{
    // The silent reply never answers, so the one-second timeout ends the wait with NoResponse
    // instead of a failed send.
    Server().Script("/silent", { .silent = true });
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/silent"), .timeoutSeconds = 1 }, &result), "");
    EXPECT_EQ(result.statusText, message::NoResponse);
    EXPECT_EQ(result.error.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(result.responseHeaders, "preset headers");
    EXPECT_EQ(result.redirectLocation, "preset location");
}

// Looking the name up is part of sending the request, so running out of time there is a failed
// send, like a refused connection.
TEST(WinHttpFetchFailureTest, NameLookupTimeoutIsASendFailure)
{
    WinHttpFetchResult result = PresetResult();
    // StallingSuffix comes from the stalling resolver support. ReleaseStalledLookups runs only
    // after the fetch has returned, so the lookup is still stalled while the one-second timeout
    // runs out.
    const std::string url = std::string("http://songs") + test_support::StallingSuffix + "/page";
    EXPECT_EQ(WinHttpFetch({ .url = url, .timeoutSeconds = 1 }, &result), "");
    test_support::ReleaseStalledLookups();
    EXPECT_EQ(result.statusText, message::SendFailed);
    EXPECT_EQ(result.error.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(result.responseHeaders, "preset headers");
    EXPECT_EQ(result.redirectLocation, "preset location");
}

// An interim answer promises a response; when the connection closes after it, no response came.
TEST(WinHttpFetchFailureTest, InterimAnswerThenCloseIsNoResponse)
{
    // A 100 Continue with no length, after which the server closes. No final status line ever
    // arrives, so every preset field except statusText survives.
    Server().Script("/interim-then-close", { .status = 100, .reason = "Continue", .autoLength = false, .close = true });
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/interim-then-close") }, &result), "");
    EXPECT_EQ(result.statusText, message::NoResponse);
    const WinHttpFetchResult preset = PresetResult();
    EXPECT_EQ(result.responseHeaders, preset.responseHeaders);
    EXPECT_EQ(result.responseCookies, preset.responseCookies);
    EXPECT_EQ(result.redirectLocation, preset.redirectLocation);
    EXPECT_EQ(result.responseBody, preset.responseBody);
}

// A Location or a cookie among a chunked body's trailers is not the response's.
TEST(WinHttpFetchStatusTest, TrailersSetNoLocationAndNoCookie)
{
    // The chunked body ends in a zero chunk followed by trailer lines that carry a Location and a
    // cookie.
    Server().Script("/trailers",
        { .headerLines = { "Transfer-Encoding: chunked", "Set-Cookie: head=1" },
            .body = "2\r\nok\r\n0\r\nLocation: /elsewhere\r\nSet-Cookie: tail=1\r\n\r\n",
            .autoLength = false });
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/trailers") }, &result), "ok");
    EXPECT_EQ(result.statusText, "200 OK");
    EXPECT_EQ(result.redirectLocation, "preset location");
    // Only the cookie from the header block is collected. responseHeaders stops at the header
    // block's empty line and holds no trailers.
    EXPECT_EQ(result.responseCookies, "head=1");
    EXPECT_EQ(result.responseHeaders, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: head=1\r\n\r\n");
}

struct BrokenBodyCase {
    const char* name;
    // Both rows stop after the third body byte. The stalled row needs its one-second timeout to
    // end the read.
    Reply reply;
    int timeoutSeconds;
};

void PrintTo(const BrokenBodyCase& c, std::ostream* os)
{
    *os << c.name;
}

class WinHttpFetchBrokenBodyTest : public testing::TestWithParam<BrokenBodyCase> { };

// The status line arrived, so the page goes on with what was read, and the failure stays visible.
TEST_P(WinHttpFetchBrokenBodyTest, KeepsTheReadFailureAndThePartialPage)
{
    const BrokenBodyCase& c = GetParam();
    const std::string path = std::string("/broken-") + c.name;
    Server().Script(path, c.reply);
    WinHttpFetchResult result = PresetResult();
    // The status line arrived, so the three bytes read so far come back as the page and as the
    // body. The cookie from the headers is kept as well.
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl(path), .timeoutSeconds = c.timeoutSeconds }, &result), "abc");
    EXPECT_EQ(result.statusText, message::ReadFailed);
    EXPECT_FALSE(result.error.ok());
    EXPECT_TRUE(result.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(result.responseCookies, "k=v");
    EXPECT_EQ(result.responseBody, text::ByteSet::FromBytes("abc"));
}

INSTANTIATE_TEST_SUITE_P(Bodies, WinHttpFetchBrokenBodyTest,
    testing::Values(
        BrokenBodyCase { "cut", { .headerLines = { "Set-Cookie: k=v" }, .body = "abcdefgh", .cutAfter = 3 }, 0 },
        BrokenBodyCase { "stalled", { .headerLines = { "Set-Cookie: k=v" }, .body = "abcdefgh", .stallAfter = 3 }, 1 }),
    [](const testing::TestParamInfo<BrokenBodyCase>& info) { return std::string(info.param.name); });

TEST(WinHttpFetchFailureTest, CancelledBeforeTheAnswerGivesNothing)
{
    // The flag is already set when the call starts, so the fetch stops before any answer. The
    // headers keep their preset value.
    const std::atomic<bool> cancel { true };
    WinHttpFetchResult result = PresetResult();
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/cancelled"), .cancel = &cancel }, &result), "");
    EXPECT_EQ(result.statusText, message::NoResponse);
    EXPECT_EQ(result.error.abort, http::TransportAbort::Cancelled);
    EXPECT_EQ(result.responseHeaders, "preset headers");
}

TEST(WinHttpFetchFailureTest, BodyOverTheCapIsAFailedRead)
{
    Server().Script("/large", { .body = std::string(4096, 'x') });
    WinHttpFetchResult result;
    // The 4096-byte body is four times the 1024-byte cap. The transfer is aborted as BodyTooLarge,
    // and what was kept never exceeds the cap.
    WinHttpFetch({ .url = Server().HttpUrl("/large"), .maxBodyBytes = 1024 }, &result);
    EXPECT_EQ(result.statusText, message::ReadFailed);
    EXPECT_EQ(result.error.abort, http::TransportAbort::BodyTooLarge);
    EXPECT_LE(result.responseBody.size(), 1024u);
}

// ---------------------------------------------------------------------------------------------
// The page text: cut at a zero byte, or decoded from the charset the page declares.

TEST(WinHttpFetchPageTest, ZeroByteCutsThePageButNotTheBody)
{
    // The length constructor keeps the zero byte. The page stops at it, giving "abc", while
    // responseBody holds all seven bytes.
    const std::string body("abc\0def", 7);
    Server().Script("/zero", { .body = body });
    WinHttpFetchResult result;
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl("/zero") }, &result), "abc");
    EXPECT_EQ(result.responseBody, text::ByteSet::FromBytes(body));
}

struct CharsetCase {
    const char* name;
    std::string body;
    std::string page;
};

void PrintTo(const CharsetCase& c, std::ostream* os)
{
    *os << c.name;
}

class WinHttpFetchCharsetTest : public testing::TestWithParam<CharsetCase> { };

TEST_P(WinHttpFetchCharsetTest, DecodesTheDeclaredCharsetIntoGbk)
{
    const CharsetCase& c = GetParam();
    const std::string path = std::string("/charset-") + c.name;
    Server().Script(path, { .body = c.body });
    WinHttpFetchResult result;
    EXPECT_EQ(WinHttpFetch({ .url = Server().HttpUrl(path) }, &result), c.page);
    // Whatever the page becomes, responseBody always holds the bytes as received.
    EXPECT_EQ(result.responseBody, text::ByteSet::FromBytes(c.body));
}

// 1100 spaces push the meta tag past the first 1024 bytes, so the charset declaration is not
// found.
const std::string Padding(1100, ' ');

// In "utf8_zero" the length is 20 bytes of tag, 3 for each character and 1 for the zero: 27. The
// literal in "bad_byte_and_emoji" is split because a hex escape is greedy and 'b' is a hex digit,
// so "\xFFb" would be read as one escape. A byte order mark is dropped from the page.
INSTANTIATE_TEST_SUITE_P(Pages, WinHttpFetchCharsetTest,
    testing::Values(CharsetCase { "utf8", "<meta charset=\"utf-8\"><p>中文</p>",
                        "<meta charset=\"utf-8\"><p>" + ChineseGbk + "</p>" },
        CharsetCase { "content_attribute",
            "<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">中文",
            "<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">" + ChineseGbk },
        // A bad byte costs one "?", a character GBK lacks another; the rest stays.
        CharsetCase { "bad_byte_and_emoji",
            "<meta charset=utf-8>a\xFF"
            "b😀中",
            "<meta charset=utf-8>a?b?\xD6\xD0" },
        CharsetCase { "byte_order_mark", "\xEF\xBB\xBF<meta charset=utf-8>中", "<meta charset=utf-8>\xD6\xD0" },
        CharsetCase { "big5", "<meta charset=big5>\xA4\xA4", "<meta charset=big5>\xD6\xD0" },
        // Decoded from the whole body: a zero byte no longer cuts, but the text still ends there.
        CharsetCase { "utf8_zero", std::string("<meta charset=utf-8>中\0文", 27), "<meta charset=utf-8>\xD6\xD0" },
        // Too far in: the page stays as it came.
        CharsetCase { "after_1024", "<!--" + Padding + "--><meta charset=utf-8>中",
            "<!--" + Padding + "--><meta charset=utf-8>中" },
        // Declared as the program's own charset: not touched, not even a bad byte.
        CharsetCase { "gbk", "<meta charset=gbk>\xD6\xD0\xFF", "<meta charset=gbk>\xD6\xD0\xFF" },
        CharsetCase { "gb2312", "<meta charset='gb2312'>\xD6\xD0\xFF", "<meta charset='gb2312'>\xD6\xD0\xFF" },
        CharsetCase { "unknown", "<meta charset=x-no-such-set>中", "<meta charset=x-no-such-set>中" },
        CharsetCase { "none", "<p>中</p>", "<p>中</p>" }),
    [](const testing::TestParamInfo<CharsetCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Pending events: handled on the installing thread only.

TEST(WinHttpFetchPendingEventsTest, HandledOnTheInstallingThreadOnly)
{
    Server().Script("/events", { .headerLines = { "X-One: 1", "X-Two: 2" }, .body = "e" });
    int handled = 0;
    // The handler counts calls and is installed on this thread.
    http::SetPendingEventsHandler([&handled] { ++handled; });

    // join() comes before the check, so the other thread's fetch has fully finished when the count
    // is read.
    std::thread other([] { WinHttpFetch(Server().HttpUrl("/events")); });
    other.join();
    EXPECT_EQ(handled, 0);

    WinHttpFetch(Server().HttpUrl("/events"));
    // Once per piece of the header block (status line, three header lines, the empty line) and
    // once after the charset step.
    EXPECT_EQ(handled, 6);

    // An empty function removes the handler, so the next fetch leaves the count at 6.
    http::SetPendingEventsHandler({});
    WinHttpFetch(Server().HttpUrl("/events"));
    EXPECT_EQ(handled, 6);
}

} // namespace
