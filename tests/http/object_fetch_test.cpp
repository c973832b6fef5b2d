// SPDX-License-Identifier: MIT
#include "http/http_clients.h"
#include "tests/http/wire_helpers.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace {

using http::ObjectFetch;
using http::ObjectFetchRequest;
using http::ObjectFetchResult;
using test_support::Reply;
using test_support::TestServer;

// The User-Agent line expected whenever default headers are added. It comes last among the
// defaults, but when the caller supplies its own agent (LowerCaseAgentProbeNormalised) the
// caller's line replaces it and moves to the front.
const std::string Agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// One request and what must arrive: the request line's method, the chosen header lines in
// order ("{url}" stands for the request URL), the body, and the caller's cookies afterwards.
struct WireCase {
    // Used three ways: as the gtest case name through the name generator, in failure output
    // through PrintTo, and as the last path segment of the request target. Each case therefore
    // reaches its own path, and RequestsFor sees only that case's request. Labels must be unique
    // and valid as test names.
    const char* label;
    // May be null, which leaves every request field at its default; the test checks for null
    // before calling it.
    std::function<void(ObjectFetchRequest&)> configure;
    // nullopt leaves request.cookies unset. An empty string is still passed, so "not supplied" and
    // "supplied but empty" are separate cases.
    std::optional<std::string> cookies;
    std::string method;
    // Compared with wire::ChosenLines of the arrived request, so both which lines appear and their
    // order count.
    std::vector<std::string> lines;
    std::string body;
    // Compared with the test's own copy of the cookies after the fetch, so it records what
    // ObjectFetch wrote back through the cookie pointer.
    std::optional<std::string> cookiesAfter;
};

// gtest calls this to print a parameter in failure messages; without it the struct would be dumped
// as raw bytes.
void PrintTo(const WireCase& c, std::ostream* os)
{
    *os << c.label;
}

// Needs no setup; the server is a process-wide singleton shared by every test.
class ObjectFetchWire : public testing::TestWithParam<WireCase> { };

TEST_P(ObjectFetchWire, SendsExactly)
{
    const WireCase& c = GetParam();
    TestServer& server = TestServer::Instance();
    // For example, the label "DefaultsGet" gives the target "/object/DefaultsGet".
    const std::string target = std::string("/object/") + c.label;
    ObjectFetchRequest request;
    request.url = server.HttpUrl(target);
    // A mutable copy, because the parameter is const and ObjectFetch may write cookies back.
    // request.cookies points into this local, so the local must outlive the fetch; it is checked
    // against cookiesAfter at the end.
    std::optional<std::string> cookies = c.cookies;
    if (cookies)
        request.cookies = &*cookies;
    if (c.configure)
        c.configure(request);
    ObjectFetchResult result;
    // The returned body and the result are not checked here; this test looks only at what reached
    // the wire.
    ObjectFetch(request, &result);

    const auto arrived = server.RequestsFor(target);
    // Exactly one arrival rules out a retry or a second request for the same target.
    ASSERT_EQ(arrived.size(), 1u);
    // Without a proxy the request line carries only the path, not the absolute URL.
    EXPECT_EQ(arrived[0].requestLine, c.method + " " + target + " HTTP/1.1");
    // WithUrl puts the request URL in place of "{url}", so "Referer: {url}" must arrive as a
    // Referer naming the very URL fetched.
    EXPECT_EQ(wire::ChosenLines(arrived[0]), wire::WithUrl(c.lines, request.url));
    EXPECT_EQ(arrived[0].body, c.body);
    EXPECT_EQ(cookies, c.cookiesAfter);
}

// The default header lines in the order they must arrive. No Cookie or Content-Type line is
// included.
const std::vector<std::string> DefaultLines { "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", Agent };

INSTANTIATE_TEST_SUITE_P(Http, ObjectFetchWire,
    testing::Values(WireCase { "DefaultsGet", nullptr, std::nullopt, "GET", DefaultLines, "", std::nullopt },
        WireCase { "DefaultsPost",
            [](ObjectFetchRequest& r) {
                // Method 1 is POST. With defaults on, a form Content-Type line is added after the
                // agent line.
                r.method = 1;
                r.postText = "a=1&b=2";
            },
            std::nullopt, "POST",
            { "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", Agent,
                "Content-Type: application/x-www-form-urlencoded" },
            "a=1&b=2", std::nullopt },
        WireCase { "PostWithoutDefaultsGetsNoContentType",
            [](ObjectFetchRequest& r) {
                // With defaults off, POST gets no Content-Type line at all.
                r.method = 1;
                r.addDefaultHeaders = false;
                // The trailing CRLF must not produce an empty header line.
                r.headers = "X-A: 1\r\n";
                // A 2 MiB body must arrive whole and byte for byte.
                r.postText = std::string(2 * 1024 * 1024, 'x');
            },
            std::nullopt, "POST", { "X-A: 1" }, std::string(2 * 1024 * 1024, 'x'), std::nullopt },
        WireCase { "MethodNineIsGet", [](ObjectFetchRequest& r) { r.method = 9; }, std::nullopt, "GET", DefaultLines,
            "", std::nullopt },
        WireCase { "MethodMinusOneIsGet", [](ObjectFetchRequest& r) { r.method = -1; }, std::nullopt, "GET",
            DefaultLines, "", std::nullopt },
        WireCase { "MethodThreeIsPut",
            [](ObjectFetchRequest& r) {
                // PUT carries a body but, unlike POST, gets only the plain default lines and no
                // Content-Type.
                r.method = 3;
                r.postText = "put";
            },
            std::nullopt, "PUT", DefaultLines, "put", std::nullopt },
        WireCase { "MethodFiveIsDelete", [](ObjectFetchRequest& r) { r.method = 5; }, std::nullopt, "DELETE",
            DefaultLines, "", std::nullopt },
        WireCase { "MethodTwoIsHead", [](ObjectFetchRequest& r) { r.method = 2; }, std::nullopt, "HEAD", DefaultLines,
            "", std::nullopt },
        WireCase { "MethodFourIsOptions", [](ObjectFetchRequest& r) { r.method = 4; }, std::nullopt, "OPTIONS",
            DefaultLines, "", std::nullopt },
        WireCase { "MethodSixIsTrace", [](ObjectFetchRequest& r) { r.method = 6; }, std::nullopt, "TRACE",
            DefaultLines, "", std::nullopt },
        WireCase { "MethodSevenIsConnect", [](ObjectFetchRequest& r) { r.method = 7; }, std::nullopt, "CONNECT",
            DefaultLines, "", std::nullopt },
        WireCase { "LowerCaseAgentProbeNormalised", [](ObjectFetchRequest& r) { r.headers = "user-agent: x"; },
            std::nullopt, "GET", { "User-Agent: x", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn" }, "",
            std::nullopt },
        WireCase { "NormalisingOffKeepsCallerCase",
            [](ObjectFetchRequest& r) {
                // With normalising off, the caller's lower-case name goes out as written. Defaults
                // are off too, so it is the only line.
                r.headers = "x-lower-case: v";
                r.normaliseHeaders = false;
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "x-lower-case: v" }, "", std::nullopt },
        WireCase { "KeepAliveLineDropped",
            [](ObjectFetchRequest& r) {
                // A "Connection: keep-alive" line from the caller is removed, and the rest of the
                // caller's lines still arrive.
                r.headers = "Connection: keep-alive\r\nX-A: 1";
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "X-A: 1" }, "", std::nullopt },
        WireCase { "OtherConnectionLineKept",
            [](ObjectFetchRequest& r) {
                // Only keep-alive is removed; any other Connection value passes through unchanged.
                r.headers = "Connection: close\r\nX-A: 1";
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "Connection: close", "X-A: 1" }, "", std::nullopt },
        WireCase { "NoDefaultsNoHeadersNoLines", [](ObjectFetchRequest& r) { r.addDefaultHeaders = false; },
            std::nullopt, "GET", {}, "", std::nullopt },
        WireCase { "SingleLineWithoutBreak",
            [](ObjectFetchRequest& r) {
                // Extra blanks after the colon and at the end are trimmed, giving "X-One: spaced
                // value". A lone line needs no CRLF.
                r.headers = "X-One:  spaced value ";
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "X-One: spaced value" }, "", std::nullopt },
        WireCase { "LaterSameNameReplacesInPlace",
            [](ObjectFetchRequest& r) {
                // Names match regardless of case. The later x-a value 3 takes over the first
                // line's position ahead of X-B, and with normalising on the name comes out as X-A.
                r.headers = "X-A: 1\r\nX-B: 2\r\nx-a: 3";
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "X-A: 3", "X-B: 2" }, "", std::nullopt },
        WireCase { "GbkValueBytesUnchanged",
            [](ObjectFetchRequest& r) {
                // The value's high bytes must reach the wire exactly as given, with no change of
                // encoding.
                r.headers = "X-Title: \xB8\xE8\xC7\xFA";
                r.addDefaultHeaders = false;
            },
            std::nullopt, "GET", { "X-Title: \xB8\xE8\xC7\xFA" }, "", std::nullopt },
        WireCase { "BytesWinOverText",
            [](ObjectFetchRequest& r) {
                // When both postBytes and postText are set, the byte body is sent and the text is
                // ignored.
                r.method = 1;
                r.addDefaultHeaders = false;
                r.postText = "text";
                // The length argument keeps the embedded zero byte, which shows the body is not
                // cut short at a NUL.
                r.postBytes = text::ByteSet::FromBytes(std::string("b\0y", 3));
            },
            std::nullopt, "POST", {}, std::string("b\0y", 3), std::nullopt },
        WireCase { "CookiesLeftOut", [](ObjectFetchRequest& r) { r.addDefaultHeaders = false; }, std::nullopt, "GET",
            {}, "", std::nullopt },
        WireCase { "CookiesSuppliedEmptySendNothing", [](ObjectFetchRequest& r) { r.addDefaultHeaders = false; },
            std::string(), "GET", {}, "", std::string() },
        WireCase { "CookiesBeforeHeaderLines", nullptr, std::string("a=1; b=2"), "GET",
            { "Cookie: a=1; b=2", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", Agent }, "",
            std::string("a=1; b=2") },
        WireCase { "CookiePrefixRemovedBlankKept", [](ObjectFetchRequest& r) { r.addDefaultHeaders = false; },
            std::string("Cookie: a=1"), "GET", { "Cookie:  a=1" }, "", std::string("a=1") },
        WireCase { "CallerCookieLineReplacesCookies",
            [](ObjectFetchRequest& r) {
                // A Cookie line in the caller's headers is sent in place of the supplied cookies.
                r.addDefaultHeaders = false;
                // The supplied cookie text still comes back unchanged as "a=1".
                r.headers = "Cookie: mine=1\r\n";
            },
            std::string("a=1"), "GET", { "Cookie: mine=1" }, "", std::string("a=1") },
        WireCase { "InjectedLineBreakNeverForgesALine",
            [](ObjectFetchRequest& r) {
                r.addDefaultHeaders = false;
                // The bare LF does not split the first segment into two lines. The whole "X-A:
                // 1\nX-Forged: 1" line is dropped, and only X-B arrives.
                r.headers = "X-A: 1\nX-Forged: 1\r\nX-B: 2";
            },
            std::nullopt, "GET", { "X-B: 2" }, "", std::nullopt }),
    [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.label); });

TEST(ObjectFetch, StatusBodyAndHeaderLinesWithoutStatusLine)
{
    TestServer& server = TestServer::Instance();
    // Error statuses such as 404 and 500 still return their body and status, with no error set.
    for (const int status : { 200, 404, 500 }) {
        const std::string target = "/object/status/" + std::to_string(status);
        server.Script(target,
            Reply { .status = status,
                .reason = "Reason",
                .headerLines = { "X-Test: 1", "Set-Cookie: a=1; path=/" },
                .body = "body" });
        ObjectFetchRequest request;
        request.url = server.HttpUrl(target);
        ObjectFetchResult result;
        EXPECT_EQ(ObjectFetch(request, &result).View(), "body");
        EXPECT_EQ(result.status, status);
        // The status line is left out, and each header line ends in CRLF. The Content-Length line
        // follows the scripted lines.
        EXPECT_EQ(result.responseHeaders, "X-Test: 1\r\nSet-Cookie: a=1; path=/\r\nContent-Length: 4\r\n");
        // Only the name=value part of each Set-Cookie survives; attributes such as path are
        // dropped.
        EXPECT_EQ(result.responseCookies, "a=1");
        EXPECT_TRUE(result.error.ok());
    }
}

TEST(ObjectFetch, ResponseCookiesMergedIntoSuppliedCookies)
{
    TestServer& server = TestServer::Instance();
    // No status or body is given, so the reply uses Reply's defaults.
    server.Script("/object/merge", Reply { .headerLines = { "Set-Cookie: a=1; path=/", "Set-Cookie: b=2" } });
    std::string cookies = "b=0; c=3";
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/merge");
    request.cookies = &cookies;
    ObjectFetchResult result;
    ObjectFetch(request, &result);
    // The response's b=2 replaces the supplied b=0, c=3 is kept, and a=1 is added. The merged text
    // is written back through the pointer and also reported in responseCookies.
    EXPECT_EQ(cookies, "a=1; b=2; c=3");
    EXPECT_EQ(result.responseCookies, "a=1; b=2; c=3");

    // Left out: nothing to merge into, the response's own cookies come back.
    request.cookies = nullptr;
    // The same result object is reused, and this call overwrites its fields.
    ObjectFetch(request, &result);
    EXPECT_EQ(result.responseCookies, "a=1; b=2");

    // Asked not to merge: the caller's text stays as it was.
    std::string kept = "z=9";
    request.cookies = &kept;
    // With merging off, the supplied text is left alone, but responseCookies still reports what
    // the response set.
    request.mergeCookies = false;
    ObjectFetch(request, &result);
    EXPECT_EQ(kept, "z=9");
    EXPECT_EQ(result.responseCookies, "a=1; b=2");
}

TEST(ObjectFetch, RedirectsFollowedUnlessNoRedirect)
{
    TestServer& server = TestServer::Instance();
    server.Script("/object/redirect/from",
        Reply { .status = 302, .reason = "Found", .headerLines = { "Location: /object/redirect/to" } });
    server.Script("/object/redirect/to", Reply { .body = "arrived" });
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/redirect/from");
    ObjectFetchResult result;
    // The relative Location is resolved against the first URL, and the body and status come from
    // the final reply.
    EXPECT_EQ(ObjectFetch(request, &result).View(), "arrived");
    EXPECT_EQ(result.status, 200);

    request.noRedirect = true;
    EXPECT_TRUE(ObjectFetch(request, &result).empty());
    // With noRedirect the 302 itself is the result, and its Location stays readable in
    // responseHeaders.
    EXPECT_EQ(result.status, 302);
    EXPECT_NE(result.responseHeaders.find("Location: /object/redirect/to\r\n"), std::string::npos);
    // Still one request for the target, from the first fetch only, so the second fetch did not
    // follow the Location.
    EXPECT_EQ(server.RequestsFor("/object/redirect/to").size(), 1u);
}

TEST(ObjectFetch, RedirectToAnotherSchemeIsNotFollowed)
{
    TestServer& server = TestServer::Instance();
    // The same target is scripted again on each pass, so each iteration sees only its own
    // Location.
    for (const char* location : { "file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x" }) {
        server.Script("/object/scheme",
            Reply { .status = 302, .headerLines = { std::string("Location: ") + location }, .body = "moved" });
        ObjectFetchRequest request;
        request.url = server.HttpUrl("/object/scheme");
        ObjectFetchResult result;
        // The redirect reply's own body ("moved") is not returned either, and status stays 0
        // instead of 302: the whole fetch counts as failed.
        EXPECT_TRUE(ObjectFetch(request, &result).empty()) << location;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.error.code, CURLE_UNSUPPORTED_PROTOCOL) << location;
    }
}

TEST(ObjectFetch, StallingServerEndsInTimeoutWithNothing)
{
    TestServer& server = TestServer::Instance();
    server.Script("/object/stall", Reply { .body = std::string(100, 's'), .stallAfter = 10 });
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/stall");
    // With a one-second limit the stalled reply is cut off by the timeout.
    request.timeoutSeconds = 1;
    ObjectFetchResult result;
    // No partial body, no header text and status 0: a timeout keeps nothing of what had already
    // arrived.
    EXPECT_TRUE(ObjectFetch(request, &result).empty());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.responseHeaders, "");
    EXPECT_EQ(result.error.code, CURLE_OPERATION_TIMEDOUT);
}

TEST(ObjectFetch, ResetMidBodyGivesNothingRatherThanHalfABody)
{
    TestServer& server = TestServer::Instance();
    // The connection is reset partway through the 1000-byte body.
    server.Script("/object/reset", Reply { .body = std::string(1000, 'r'), .resetAfter = 100 });
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/reset");
    ObjectFetchResult result;
    EXPECT_TRUE(ObjectFetch(request, &result).empty());
    EXPECT_EQ(result.status, 0);
    // Only the failure itself is checked, not a particular error code.
    EXPECT_FALSE(result.error.ok());
}

class ObjectFetchCertificate : public testing::TestWithParam<test_support::CertificateCase> {};

// The sound certificate gets the page; a faulty one gives exactly what a refused connection
// gives, and the server behind it sees no request.
TEST_P(ObjectFetchCertificate, SoundAnsweredFaultyFailsLikeARefusedConnection)
{
    TestServer& server = TestServer::Instance();
    const std::string target = std::string("/object/certificate/") + GetParam().name;
    server.Script(target, { .headerLines = { "Set-Cookie: fresh=1" }, .body = "page" });
    // Presets status and headers to values a fetch would never produce, so the checks can see that
    // a failure overwrites them.
    const auto fetch = [](const std::string& url, std::string& cookies, ObjectFetchResult& result) {
        ObjectFetchRequest request;
        request.url = url;
        request.cookies = &cookies;
        result.status = -5;
        result.responseHeaders = "preset";
        return std::string(ObjectFetch(request, &result).View());
    };
    // The trailing semicolon shows how supplied cookie text is rewritten even when nothing
    // arrives.
    std::string cookies = "a=1;";
    ObjectFetchResult result;
    const std::string body = fetch(server.HttpsUrl(GetParam(), target), cookies, result);
    const auto arrived = server.RequestsFor(target);

    if (!GetParam().fault) {
        EXPECT_EQ(body, "page");
        EXPECT_EQ(result.status, 200);
        // The response's cookie was merged into the supplied text.
        EXPECT_NE(cookies.find("fresh=1"), std::string::npos) << cookies;
        ASSERT_EQ(arrived.size(), 1u);
        // The request reached the TLS listener, not the plain one.
        EXPECT_EQ(arrived[0].listener, "https");
        return;
    }
    // Port 9 (discard) on loopback: nothing listens there on a test machine.
    std::string refusedCookies = "a=1;";
    ObjectFetchResult refused;
    // The faulty-certificate fetch returns the same body as a connection that was refused
    // outright.
    EXPECT_EQ(body, fetch("http://127.0.0.1:9/x", refusedCookies, refused));
    EXPECT_EQ(refused.error.code, CURLE_COULDNT_CONNECT);
    // The error codes are the one place the two failures differ; status, headers and cookies must
    // match.
    EXPECT_EQ(result.error.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(result.status, refused.status);
    EXPECT_EQ(result.responseHeaders, refused.responseHeaders);
    EXPECT_EQ(result.responseCookies, refused.responseCookies);
    EXPECT_EQ(cookies, refusedCookies);
    // The handshake failed before any request was sent, so the server saw none.
    EXPECT_TRUE(arrived.empty());
}

INSTANTIATE_TEST_SUITE_P(Http, ObjectFetchCertificate, testing::ValuesIn(test_support::CertificateCases),
    [](const testing::TestParamInfo<test_support::CertificateCase>& info) { return std::string(info.param.name); });

TEST(ObjectFetch, ProxyGetsBasicCredentialsFirst)
{
    TestServer& server = TestServer::Instance();
    // The password holds a colon, so the credentials cannot be split back into user and password
    // at the first colon.
    server.RequireProxyCredentials("user", "pa:ss");
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/proxied");
    request.proxy = server.ProxyAddress();
    request.proxyUser = "user";
    request.proxyPassword = "pa:ss";
    ObjectFetchResult result;
    EXPECT_EQ(ObjectFetch(request, &result).View(), "ok");
    EXPECT_EQ(result.status, 200);
    const auto arrived = server.RequestsFor("/object/proxied");
    // Two arrivals for one fetch: the proxy's, and the plain listener's after the proxy forwarded
    // it.
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].listener, "proxy");
    // A request through a proxy names the absolute URL in its request line.
    EXPECT_EQ(arrived[0].requestLine, "GET " + request.url + " HTTP/1.1");
    // The proxy's own line goes after the request's lines, on the channel that reaches the
    // proxy only.
    const auto chosen = wire::ChosenLines(arrived[0]);
    ASSERT_FALSE(chosen.empty());
    // The credentials go out with the very first request, without waiting for a 407 challenge.
    EXPECT_EQ(chosen.back(), "Proxy-Authorization: Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(arrived[0].LinesNamed("Proxy-Authorization").size(), 1u);
    EXPECT_EQ(arrived[1].listener, "http");

    // Without a user no credentials go out, and the proxy's refusal is an answer like any other.
    request.proxyUser.clear();
    // A 407 is reported as an ordinary status, not as an error.
    ObjectFetch(request, &result);
    EXPECT_EQ(result.status, 407);
    // Restores the server for later tests, which share the singleton.
    server.AllowProxyWithoutCredentials();
}

// The proxy received at least one CONNECT, and each carried exactly these credential lines.
void ExpectEveryConnectToCarry(const std::vector<std::string>& credentials)
{
    // Scans every request the server has recorded, not only this test's.
    bool sawConnect = false;
    for (const auto& arrived : TestServer::Instance().Requests()) {
        if (arrived.listener == "proxy" && arrived.requestLine.starts_with("CONNECT ")) {
            sawConnect = true;
            EXPECT_EQ(arrived.LinesNamed("Proxy-Authorization"), credentials);
        }
    }
    EXPECT_TRUE(sawConnect);
}

TEST(ObjectFetch, ProxyCredentialsOfATunnelStayWithTheProxy)
{
    TestServer& server = TestServer::Instance();
    server.RequireProxyCredentials("user", "secret");
    ObjectFetchRequest request;
    // An https URL through the proxy goes through a CONNECT tunnel.
    request.url = server.HttpsUrl("/object/tunnel");
    request.proxy = server.ProxyAddress();
    request.proxyUser = "user";
    request.proxyPassword = "secret";
    ObjectFetchResult result;
    EXPECT_EQ(ObjectFetch(request, &result).View(), "ok");
    // Called before the checks; they are EXPECT-only and cannot skip it.
    server.AllowProxyWithoutCredentials();

    ExpectEveryConnectToCarry({ "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=" });
    const auto origin = server.RequestsFor("/object/tunnel");
    ASSERT_EQ(origin.size(), 1u);
    // The origin behind the tunnel must never see the proxy's credentials.
    EXPECT_TRUE(origin[0].LinesNamed("Proxy-Authorization").empty());
}

// A plain address redirected to an https one: the second request runs through a tunnel, and the
// proxy's credentials go on its CONNECT, never inside it to the server.
TEST(ObjectFetch, ProxyCredentialsStayWithTheProxyAfterARedirectToHttps)
{
    TestServer& server = TestServer::Instance();
    server.RequireProxyCredentials("user", "secret");
    const std::string secureUrl = server.HttpsUrl("/object/redirected-tunnel");
    server.Script("/object/redirect-to-tls",
        Reply { .status = 302, .reason = "Found", .headerLines = { "Location: " + secureUrl } });
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/redirect-to-tls");
    request.proxy = server.ProxyAddress();
    request.proxyUser = "user";
    request.proxyPassword = "secret";
    ObjectFetchResult result;
    EXPECT_EQ(ObjectFetch(request, &result).View(), "ok");
    server.AllowProxyWithoutCredentials();
    EXPECT_EQ(result.status, 200);

    const std::vector<std::string> credentials { "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=" };
    // The plain request through the proxy is recorded under the absolute URL, which its request
    // line carries.
    const auto first = server.RequestsFor(request.url);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].listener, "proxy");
    EXPECT_EQ(first[0].LinesNamed("Proxy-Authorization"), credentials);
    ExpectEveryConnectToCarry(credentials);
    const auto origin = server.RequestsFor("/object/redirected-tunnel");
    ASSERT_EQ(origin.size(), 1u);
    // After the redirect the request went through the tunnel to the TLS listener.
    EXPECT_EQ(origin[0].listener, "https");
    EXPECT_TRUE(origin[0].LinesNamed("Proxy-Authorization").empty());
}

TEST(ObjectFetch, CredentialTargetZeroAnswersTheServer)
{
    TestServer& server = TestServer::Instance();
    server.Script(
        "/object/auth", Reply { .status = 401, .headerLines = { "WWW-Authenticate: Basic realm=\"songs\"" } });
    server.AllowProxyWithoutCredentials();
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/auth");
    request.proxy = server.ProxyAddress();
    request.proxyUser = "user";
    request.proxyPassword = "pass";
    // Target 0 sends the proxy user and password to the server in answer to its 401, not to the
    // proxy.
    request.credentialTarget = 0;
    ObjectFetchResult result;
    ObjectFetch(request, &result);
    // The script answers 401 every time, so even the answered request ends in 401.
    EXPECT_EQ(result.status, 401);
    bool answered = false;
    // The first request carries no Authorization; it is enough that some later request answers the
    // challenge.
    for (const auto& arrived : server.RequestsFor("/object/auth")) {
        EXPECT_TRUE(arrived.LinesNamed("Proxy-Authorization").empty());
        answered = answered
            || arrived.LinesNamed("Authorization") == std::vector<std::string> { "Authorization: Basic dXNlcjpwYXNz" };
    }
    EXPECT_TRUE(answered);
}

TEST(ObjectFetch, RequestObjectReusesItsConnectionAndKeepsTimeouts)
{
    TestServer& server = TestServer::Instance();
    http::RequestObject object;
    ASSERT_TRUE(object.valid());
    ObjectFetchRequest request;
    request.url = server.HttpUrl("/object/reuse");
    request.requestObject = &object;
    request.timeoutSeconds = 7;
    // ObjectFetch can also be called without a result pointer.
    ObjectFetch(request);
    // -1 leaves the object's connect timeout as it was, so it stays 7 seconds.
    request.timeoutSeconds = -1;
    ObjectFetch(request);
    EXPECT_EQ(object.ConnectTimeout(), std::chrono::seconds(7));
    const auto arrived = server.RequestsFor("/object/reuse");
    ASSERT_EQ(arrived.size(), 2u);
    // The same client port on both arrivals shows the object reused one connection.
    EXPECT_EQ(arrived[0].peerPort, arrived[1].peerPort);
}

TEST(ObjectFetch, UnreachableServerGivesEmptyResult)
{
    ObjectFetchRequest request;
    // Port 9 (discard) on loopback: nothing listens there on a test machine.
    request.url = "http://127.0.0.1:9/x";
    std::string cookies = "a=1;";
    request.cookies = &cookies;
    ObjectFetchResult result;
    result.status = -5;
    EXPECT_TRUE(ObjectFetch(request, &result).empty());
    // The preset -5 is overwritten with 0.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.responseHeaders, "");
    // Even with no response, the supplied "a=1;" comes back as "a=1".
    EXPECT_EQ(result.responseCookies, "a=1");
    EXPECT_EQ(result.error.code, CURLE_COULDNT_CONNECT);
}

} // namespace
