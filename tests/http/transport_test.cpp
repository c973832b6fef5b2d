// SPDX-License-Identifier: MIT
#include "http/http_clients.h"
#include "http/transport.h"
#include "tests/support/stalling_resolver.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using http::Perform;
using http::TransportAbort;
using http::TransportRequest;
using test_support::Reply;
using test_support::TestServer;

TEST(Transport, CancelFlagAbortsAStalledTransfer)
{
    TestServer& server = TestServer::Instance();
    server.Script("/transport/stall", Reply { .body = std::string(100, 's'), .stallAfter = 1 });
    std::atomic<bool> cancel { false };
    TransportRequest request;
    request.url = server.HttpUrl("/transport/stall");
    request.cancel = &cancel;
    // Counts only the progress calls made after at least one byte has arrived. The flag goes up on
    // the second such call, so it is raised while the transfer is already under way.
    int ticks = 0;
    // The flag is raised from the progress callback, as a worker's owner would from elsewhere.
    request.progress = [&](std::int64_t downloaded, std::int64_t, std::int64_t, std::int64_t) {
        if (downloaded > 0 && ++ticks > 1)
            cancel = true;
        // Returning true lets the transfer go on, so the abort can only come from the cancel flag,
        // not from this callback's return value.
        return true;
    };
    const auto result = Perform(request);
    // The transport reports the raised flag as Cancelled, while libcurl's own code is the callback
    // abort. Both are checked.
    EXPECT_EQ(result.error.abort, TransportAbort::Cancelled);
    EXPECT_EQ(result.error.code, CURLE_ABORTED_BY_CALLBACK);
}

TEST(Transport, CancelFromAnotherThreadEndsAStallWithTheBytesSoFar)
{
    // No progress callback here: the flag alone must end a transfer in which nothing moves,
    // long before the stall timeout.
    TestServer& server = TestServer::Instance();
    // The server sends 10 of the 100 bytes and then stalls. Those 10 are exactly what the sink
    // must hold at the end.
    server.Script("/transport/stall-cancel", Reply { .body = std::string(100, 'c'), .stallAfter = 10 });
    std::atomic<bool> cancel { false };
    std::atomic<bool> firstBytes { false };
    TransportRequest request;
    request.url = server.HttpUrl("/transport/stall-cancel");
    request.cancel = &cancel;
    // A ten-minute stall limit means only the cancel flag can end this transfer within any
    // sensible test run.
    request.stallTimeout = std::chrono::minutes(10);
    std::string received;
    request.bodySink = [&](std::string_view bytes) {
        received.append(bytes);
        firstBytes = true;
        // Wakes the owner thread blocked in wait(false) once the first bytes have been handed to
        // the sink.
        firstBytes.notify_all();
        return true;
    };
    // Acts as the worker's owner: it waits for the first bytes, then raises the flag from another
    // thread while Perform sits in the stall.
    std::thread owner([&] {
        firstBytes.wait(false);
        cancel = true;
    });
    const auto result = Perform(request);
    // Joined only after Perform returns. The owner must already have set the flag, since the flag
    // is what ended the transfer.
    owner.join();
    EXPECT_EQ(result.error.abort, TransportAbort::Cancelled);
    EXPECT_EQ(result.error.code, CURLE_ABORTED_BY_CALLBACK);
    // Exactly the 10 bytes sent before the stall: cancelling keeps what the sink has already taken
    // and adds nothing.
    EXPECT_EQ(received, std::string(10, 'c'));
}

TEST(Transport, BodySinkTakesTheBody)
{
    TestServer& server = TestServer::Instance();
    // At 300 KiB the body is larger than libcurl's default largest write chunk, so the sink takes
    // it over several calls and must append them in order.
    const std::string body(300 * 1024, 'b');
    server.Script("/transport/sink", Reply { .body = body });
    std::string received;
    TransportRequest request;
    request.url = server.HttpUrl("/transport/sink");
    request.bodySink = [&](std::string_view bytes) {
        received.append(bytes);
        return true;
    };
    const auto result = Perform(request);
    EXPECT_TRUE(result.error.ok());
    EXPECT_EQ(received.size(), body.size());
    // Compared with EXPECT_TRUE, so a failure does not print both 300 KiB strings.
    EXPECT_TRUE(received == body);
    // With a sink set, the bytes go to the sink only and result.body stays empty.
    EXPECT_TRUE(result.body.empty());

    // A sink that refuses its first piece ends the transfer with SinkRefused.
    request.bodySink = [](std::string_view) { return false; };
    EXPECT_EQ(Perform(request).error.abort, TransportAbort::SinkRefused);
}

// The caller learns which answer a body belongs to before its first byte: after a redirect,
// the last answer's header block only, once; an answer without a body tells nothing; a refusal
// ends the transfer before any byte reaches the sink.
TEST(Transport, BodyStartIsToldTheLastAnswersHeadersBeforeItsFirstByte)
{
    TestServer& server = TestServer::Instance();
    // The 302 has a body of its own, "moved". bodyStart must not be told of this answer, and its
    // body must not reach the sink.
    server.Script("/transport/start-moved", Reply { .status = 302, .reason = "Found",
                                                .headerLines = { "Location: /transport/start" }, .body = "moved" });
    // The final answer carries an ETag, so the accepting case can prove the block it was told is
    // this 200's and not the 302's.
    server.Script("/transport/start", Reply { .headerLines = { "ETag: \"s1\"" }, .body = std::string(200000, 's') });
    // A 204 has no body, so bodyStart is never called and the told list stays empty.
    server.Script("/transport/start-empty", Reply { .status = 204, .reason = "No Content" });
    // One row per scenario: the status lines bodyStart should see, the total bytes the sink should
    // take, and the abort kind expected.
    struct Case {
        const char* what;
        const char* target;
        bool accept;
        std::vector<std::string> statusLinesTold;
        std::size_t bytesTaken;
        TransportAbort abort;
    };
    const std::vector<Case> cases = {
        { "redirected", "/transport/start-moved", true, { "HTTP/1.1 200 OK" }, 200000, TransportAbort::None },
        { "refused", "/transport/start", false, { "HTTP/1.1 200 OK" }, 0, TransportAbort::SinkRefused },
        { "no body", "/transport/start-empty", true, {}, 0, TransportAbort::None },
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.what);
        std::vector<std::string> told;
        std::size_t taken = 0;
        TransportRequest request;
        request.url = server.HttpUrl(c.target);
        request.bodyStart = [&](std::string_view headers) {
            // bodyStart must run before any byte has reached the sink.
            EXPECT_EQ(taken, 0u);
            // Keeps only the status line, up to the first CRLF, e.g. "HTTP/1.1 200 OK". A redirect
            // that also told the 302 block would leave two entries and fail the comparison.
            told.emplace_back(headers.substr(0, headers.find("\r\n")));
            if (c.accept) {
                EXPECT_NE(headers.find("ETag: \"s1\"\r\n"), std::string_view::npos);
            }
            // Returning false in the refused case ends the transfer with SinkRefused and zero
            // bytes taken.
            return c.accept;
        };
        request.bodySink = [&](std::string_view bytes) {
            taken += bytes.size();
            return true;
        };
        const auto result = Perform(request);
        EXPECT_EQ(told, c.statusLinesTold);
        EXPECT_EQ(taken, c.bytesTaken);
        EXPECT_EQ(result.error.abort, c.abort);
    }
}

TEST(Transport, AnExceptionInACallbackEndsTheTransferInsteadOfTheProgram)
{
    // Unwinding through libcurl's C frames would end the program; a callback that throws ends
    // only its transfer: running out of memory as such, anything else as a refusal.
    TestServer& server = TestServer::Instance();
    server.Script("/transport/throwing", Reply { .body = std::string(1000, 't') });
    TransportRequest request;
    request.url = server.HttpUrl("/transport/throwing");
    // A bad_alloc thrown from the sink must come back as OutOfMemory, with a message filled in.
    request.bodySink = [](std::string_view) -> bool { throw std::bad_alloc(); };
    auto result = Perform(request);
    EXPECT_EQ(result.error.abort, TransportAbort::OutOfMemory);
    EXPECT_FALSE(result.error.ok());
    EXPECT_FALSE(result.error.message.empty());

    // Any other exception, here a runtime_error, comes back as a refusal by the sink.
    request.bodySink = [](std::string_view) -> bool { throw std::runtime_error("disk gone"); };
    EXPECT_EQ(Perform(request).error.abort, TransportAbort::SinkRefused);

    // Clears the sink so the body goes to result.body again; the next throw comes from the
    // progress callback instead.
    request.bodySink = {};
    request.progress = [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) -> bool { throw std::bad_alloc(); };
    EXPECT_EQ(Perform(request).error.abort, TransportAbort::OutOfMemory);

    request.progress = {};
    // The same request, with both callbacks cleared, must succeed after the three thrown
    // exceptions.
    EXPECT_TRUE(Perform(request).error.ok()) << "the handle works on after the failures";
}

TEST(Transport, ATotalTimeoutEndsATransferThatDripsForEver)
{
    // A byte every 50 ms never trips the one-byte-per-second stall limit; only a limit on the
    // whole transfer ends it.
    TestServer& server = TestServer::Instance();
    const std::string body(400, 'd');
    // At one byte every 50 ms, the 400 bytes would take about 20 s. The 500 ms total limit stops
    // the transfer after roughly 10 of them.
    server.Script("/transport/drip", Reply { .body = body, .dripEveryMs = 50 });
    TransportRequest request;
    request.url = server.HttpUrl("/transport/drip");
    request.totalTimeout = std::chrono::milliseconds(500);
    const auto result = Perform(request);
    EXPECT_EQ(result.error.code, CURLE_OPERATION_TIMEDOUT);
    // The bytes that arrived before the timeout are kept: more than none, fewer than all 400.
    EXPECT_GT(result.body.size(), 0u);
    EXPECT_LT(result.body.size(), body.size());
}

// announcedLength decides whether the server sends a Content-Length. label names both the instance
// and its path.
struct CapCase {
    const char* label;
    bool announcedLength;
};

class TransportBodyCap : public testing::TestWithParam<CapCase> { };

TEST_P(TransportBodyCap, LargerBodyFails)
{
    TestServer& server = TestServer::Instance();
    const std::string target = std::string("/transport/cap/") + GetParam().label;
    // 5000 bytes is 904 over the 4096 cap. With no length announced, only the closing connection
    // marks where the body ends.
    server.Script(
        target, Reply { .body = std::string(5000, 'c'), .autoLength = GetParam().announcedLength, .close = true });
    TransportRequest request;
    request.url = server.HttpUrl(target);
    request.maxBodyBytes = 4096;
    const auto result = Perform(request);
    // With or without an announced length, the result is BodyTooLarge and no more than the cap is
    // kept.
    EXPECT_EQ(result.error.abort, TransportAbort::BodyTooLarge);
    EXPECT_LE(result.body.size(), 4096u);

    // A cap equal to the body size, 5000, lets the body through, so the limit is inclusive.
    request.maxBodyBytes = 5000;
    EXPECT_EQ(Perform(request).body.size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(Http, TransportBodyCap,
    testing::Values(CapCase { "Announced", true }, CapCase { "Unannounced", false }),
    [](const testing::TestParamInfo<CapCase>& info) { return std::string(info.param.label); });

TEST(Transport, UnsafeRequestsRefusedBeforeSending)
{
    TestServer& server = TestServer::Instance();
    // A URL carrying CRLF and a header line, and an empty URL, must both be refused as BadRequest.
    for (const std::string& url : { server.HttpUrl("/transport/a\r\nX: 1"), std::string() }) {
        TransportRequest request;
        request.url = url;
        EXPECT_EQ(Perform(request).error.abort, TransportAbort::BadRequest);
    }
    TransportRequest request;
    request.url = server.HttpUrl("/transport/method");
    // A method holding a space, a path and CRLF would rewrite the request line; it must be refused
    // as BadRequest.
    request.method = "GET /x HTTP/1.0\r\n";
    EXPECT_EQ(Perform(request).error.abort, TransportAbort::BadRequest);
    // Nothing reached the server: the refusal happens before anything is sent.
    EXPECT_TRUE(server.RequestsFor("/transport/method").empty());
}

TEST(Transport, BlankInAddressEscaped)
{
    TestServer& server = TestServer::Instance();
    TransportRequest request;
    request.url = server.HttpUrl("/transport/with blank");
    EXPECT_TRUE(Perform(request).error.ok());
    // The blank goes out percent-encoded, so the server records the path with %20.
    EXPECT_EQ(server.RequestsFor("/transport/with%20blank").size(), 1u);
}

// Each connection of a thread gets its certificate checked, also the later ones, whose store
// libcurl takes from its CA cache rather than loading it afresh.
TEST(Transport, SampleAuthorityTrustedOnEveryConnection)
{
    TestServer& server = TestServer::Instance();
    // close=true ends each connection after its answer, so every request needs a new TLS
    // handshake.
    server.Script("/transport/tls", { .body = "checked", .close = true });
    TransportRequest request;
    request.url = server.HttpsUrl("/transport/tls");
    for (int connection = 0; connection < 3; ++connection) {
        const auto result = Perform(request);
        EXPECT_TRUE(result.error.ok()) << result.error.message;
        EXPECT_EQ(result.body, "checked");
    }
    const auto arrived = server.RequestsFor("/transport/tls");
    ASSERT_EQ(arrived.size(), 3u);
    // A different client port at the server proves each request came over a connection of its own,
    // and so had its own certificate check.
    EXPECT_NE(arrived[0].peerPort, arrived[1].peerPort) << "the answer should have closed the connection";
    EXPECT_NE(arrived[1].peerPort, arrived[2].peerPort);
}

struct FaultCase {
    const char* name;
    test_support::CertificateFault fault;
    /// What libcurl's message names as the cause.
    const char* cause;
};

// gtest prints the parameter through this overload, showing only the case's name.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransportCertificateFault : public testing::TestWithParam<FaultCase> {};

// Refused in the handshake: the server never sees a request, so nothing the request carries
// (cookies, credentials) reaches whoever holds the faulty certificate.
TEST_P(TransportCertificateFault, RefusedBeforeAnyRequestByte)
{
    TestServer& server = TestServer::Instance();
    const std::string target = std::string("/transport/fault/") + GetParam().name;
    TransportRequest request;
    request.url = server.FaultyHttpsUrl(GetParam().fault, target);
    // A cookie that must never reach the server holding the faulty certificate.
    request.headerLines = { "Cookie: secret=1" };
    // Twice: a refused handshake must leave no session behind that a second try could resume.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = Perform(request);
        EXPECT_EQ(result.error.code, CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_NE(result.error.message.find(GetParam().cause), std::string::npos) << result.error.message;
        // requestSent false and status 0: the transfer ended in the handshake, before the request
        // was written or any answer came.
        EXPECT_FALSE(result.requestSent);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.body, "");
    }
    // Checked on the server side too: nothing was recorded for the target.
    EXPECT_TRUE(server.RequestsFor(target).empty());
}

// Each cause is a substring searched for in the transfer's error message.
INSTANTIATE_TEST_SUITE_P(Http, TransportCertificateFault,
    testing::Values(FaultCase { "SelfSigned", test_support::CertificateFault::SelfSigned, "self-signed certificate" },
        FaultCase { "WrongName", test_support::CertificateFault::WrongName, "no alternative certificate subject name matches target host name" },
        FaultCase { "Expired", test_support::CertificateFault::Expired, "certificate has expired" }),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

struct RedirectCase {
    const char* name;
    /// Where the first request goes and where each redirect points: "http" or "https".
    std::vector<std::string> hops;
    /// The request address's scheme as written (its case may differ).
    std::string firstScheme;
    /// How many hops are requested before the chain stops; hops.size() when followed to the end.
    std::size_t reached;
};

void PrintTo(const RedirectCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransportRedirectScheme : public testing::TestWithParam<RedirectCase> {};

// An https request's redirect to plain http is never followed, at any hop: its answer would be
// anyone's on the path. Plain http may be redirected to either scheme. Checked on the wire:
// what each listener received, not what the client reports.
TEST_P(TransportRedirectScheme, AnHttpsRequestNeverGoesOnOverPlainHttp)
{
    TestServer& server = TestServer::Instance();
    const RedirectCase& c = GetParam();
    const std::string base = std::string("/transport/redirect-scheme/") + c.name + "/";
    // Maps a hop index to a URL on the listener of that hop's scheme, e.g. hop 1 of HttpsToHttp
    // becomes the plain http URL of ".../HttpsToHttp/1".
    const auto urlOf = [&](std::size_t hop) {
        const std::string target = base + std::to_string(hop);
        return c.hops[hop] == "https" ? server.HttpsUrl(target) : server.HttpUrl(target);
    };
    // Every hop but the last answers 302, pointing at the next hop's URL.
    for (std::size_t hop = 0; hop + 1 < c.hops.size(); ++hop)
        server.Script(base + std::to_string(hop), Reply { .status = 302, .reason = "Found", .headerLines = { "Location: " + urlOf(hop + 1) } });
    // The last hop answers with the body "arrived", which only a chain followed to the end can
    // return.
    server.Script(base + std::to_string(c.hops.size() - 1), Reply { .body = "arrived" });

    TransportRequest request;
    request.url = c.firstScheme + urlOf(0).substr(urlOf(0).find("://"));
    const auto result = Perform(request);

    for (std::size_t hop = 0; hop < c.hops.size(); ++hop) {
        const auto requests = server.RequestsFor(base + std::to_string(hop));
        // Hops below reached must each arrive once, on the listener of their own scheme. Later
        // hops must never be requested.
        if (hop < c.reached) {
            ASSERT_EQ(requests.size(), 1u) << "hop " << hop;
            EXPECT_EQ(requests[0].listener, c.hops[hop]) << "hop " << hop;
        } else {
            // gtest builds this message only when the expectation fails, so requests[0] exists
            // whenever it is read.
            EXPECT_TRUE(requests.empty()) << "hop " << hop << " went out over " << requests[0].listener;
        }
    }
    if (c.reached == c.hops.size()) {
        EXPECT_TRUE(result.error.ok()) << result.error.message;
        EXPECT_EQ(result.body, "arrived");
    } else {
        // A stopped chain: libcurl refuses the protocol, and the last 302 is the answer the result
        // holds.
        EXPECT_EQ(result.error.code, CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_EQ(result.status, 302);
        EXPECT_NE(result.body, "arrived");
    }
}

// HttpsToHttpsThenHttp reaches 2: both https hops are requested and the http one never is.
// HttpToHttpsThenHttp reaches 3: a chain that began over plain http may return to http after an
// https hop.
INSTANTIATE_TEST_SUITE_P(Transport, TransportRedirectScheme,
    testing::Values(RedirectCase { "HttpsToHttp", { "https", "http" }, "https", 1 },
        RedirectCase { "HttpsInCapitalsToHttp", { "https", "http" }, "HTTPS", 1 },
        RedirectCase { "HttpsToHttpsThenHttp", { "https", "https", "http" }, "https", 2 },
        RedirectCase { "HttpsToHttps", { "https", "https" }, "https", 2 },
        RedirectCase { "HttpToHttps", { "http", "https" }, "http", 2 },
        RedirectCase { "HttpToHttp", { "http", "http" }, "http", 2 },
        RedirectCase { "HttpToHttpsThenHttp", { "http", "https", "http" }, "http", 3 }),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

TEST(Transport, ConnectionsReusedAcrossHandles)
{
    TestServer& server = TestServer::Instance();
    TransportRequest request;
    request.url = server.HttpUrl("/transport/reuse");
    // Two separate Perform calls; the same client port at the server shows the second reused the
    // first's connection.
    Perform(request);
    Perform(request);
    const auto arrived = server.RequestsFor("/transport/reuse");
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].peerPort, arrived[1].peerPort);
}

// Several workers make requests at once, each over its own connections.
TEST(Transport, ClientsOnSeveralThreadsAtOnce)
{
    TestServer& server = TestServer::Instance();
    constexpr int Threads = 4;
    constexpr int RequestsPerThread = 15;
    std::atomic<int> good { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        // t is copied so each thread keeps its own index; everything else is shared by reference.
        workers.emplace_back([&, t] {
            for (int i = 0; i < RequestsPerThread; ++i) {
                const std::string url = server.HttpsUrl("/transport/threads/" + std::to_string(t));
                // Even-numbered requests use ObjectFetch, odd ones InetFetch, so both clients run
                // on every thread at once.
                const auto body = (i % 2 == 0) ? http::ObjectFetch(url) : http::InetFetch(url);
                good += body.View() == "ok" ? 1 : 0;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // 4 threads × 15 requests: all 60 bodies must read "ok".
    EXPECT_EQ(good.load(), Threads * RequestsPerThread);
}

struct ChallengeCase {
    const char* label;
    // The WWW-Authenticate lines the 401 carries, in order.
    std::vector<std::string> challenge;
    /// The Authorization line of the request that answers the challenge; empty: no answer.
    std::string answer;
};

void PrintTo(const ChallengeCase& c, std::ostream* os)
{
    *os << c.label;
}

class TransportServerCredentials : public testing::TestWithParam<ChallengeCase> { };

// Server credentials go out as Basic, and only to a server that asks for Basic: any other
// scheme could hand the server the desktop user's own identity.
TEST_P(TransportServerCredentials, AnsweredWithBasicOnly)
{
    const ChallengeCase& c = GetParam();
    TestServer& server = TestServer::Instance();
    const std::string target = std::string("/transport/challenge/") + c.label;
    // The server answers 401 to every request, including any request that answers the challenge,
    // so the final status is 401 either way.
    server.Script(target, Reply { .status = 401, .reason = "Unauthorized", .headerLines = c.challenge });
    TransportRequest request;
    request.url = server.HttpUrl(target);
    request.serverUser = "user";
    request.serverPassword = "pass";
    EXPECT_EQ(Perform(request).status, 401);

    const auto arrived = server.RequestsFor(target);
    ASSERT_FALSE(arrived.empty());
    // The first request carries no Authorization: credentials are never sent ahead of a challenge.
    EXPECT_TRUE(arrived[0].LinesNamed("Authorization").empty()) << "credentials sent before the server asked";
    std::vector<std::string> answers;
    // Gathers the Authorization lines of every recorded request; an answered challenge yields
    // exactly one line, an unanswered one none.
    for (const auto& request : arrived) {
        for (const std::string& line : request.LinesNamed("Authorization"))
            answers.push_back(line);
    }
    EXPECT_EQ(answers, c.answer.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.answer });
}

// NTLM, Negotiate and Digest challenges get no answer. When NTLM is offered before Basic, the
// answer is still Basic.
INSTANTIATE_TEST_SUITE_P(Http, TransportServerCredentials,
    testing::Values(
        ChallengeCase { "Basic", { "WWW-Authenticate: Basic realm=\"songs\"" }, "Authorization: Basic dXNlcjpwYXNz" },
        ChallengeCase { "Ntlm", { "WWW-Authenticate: NTLM" }, "" },
        ChallengeCase { "Negotiate", { "WWW-Authenticate: Negotiate" }, "" },
        ChallengeCase { "Digest",
            { "WWW-Authenticate: Digest realm=\"songs\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth\"" },
            "" },
        ChallengeCase { "NtlmOfferedBeforeBasic", { "WWW-Authenticate: NTLM", "WWW-Authenticate: Basic realm=\"s\"" },
            "Authorization: Basic dXNlcjpwYXNz" }),
    [](const testing::TestParamInfo<ChallengeCase>& info) { return std::string(info.param.label); });

// Trailers come after a chunked body; they must not read as the response's own header lines.
TEST(Transport, TrailersStayOutOfTheHeaderBlock)
{
    TestServer& server = TestServer::Instance();
    // The Trailer line declares Set-Cookie and Location, and both follow the zero-length chunk.
    server.Script("/transport/trailers",
        Reply { .headerLines = { "Transfer-Encoding: chunked", "Trailer: Set-Cookie, Location", "Set-Cookie: head=1" },
            .body = "5\r\nhello\r\n0\r\nSet-Cookie: trailer=1\r\nLocation: /elsewhere\r\n\r\n",
            .autoLength = false });
    TransportRequest request;
    request.url = server.HttpUrl("/transport/trailers");
    const auto result = Perform(request);
    EXPECT_TRUE(result.error.ok()) << result.error.message;
    EXPECT_EQ(result.body, "hello");
    // The header block holds the status line and the three header lines only; the trailer lines
    // are absent.
    EXPECT_EQ(result.headerBlock,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Set-Cookie, Location\r\nSet-Cookie: head=1\r\n\r\n");

    http::ObjectFetchResult objectResult;
    http::ObjectFetchRequest objectRequest;
    objectRequest.url = request.url;
    EXPECT_EQ(http::ObjectFetch(objectRequest, &objectResult).View(), "hello");
    // Only the header's cookie, head=1, is reported; the trailer's trailer=1 is not.
    EXPECT_EQ(objectResult.responseCookies, "head=1");
    http::InetFetchResult inetResult;
    http::InetFetchRequest inetRequest;
    inetRequest.url = request.url;
    std::string cookies;
    // InetFetch is given a cookie string to keep, and still reports only the header's cookie.
    inetRequest.cookies = &cookies;
    EXPECT_EQ(http::InetFetch(inetRequest, &inetResult).View(), "hello");
    EXPECT_EQ(inetResult.responseCookies, "head=1");
}

// A name lookup that hangs must hold neither a cancel nor a timeout: the transfer returns while
// the lookup still hangs.
TEST(Transport, HungNameLookupHoldsNeitherCancelNorTimeout)
{
    // The host name ends in the suffix whose lookups the test resolver holds without answering.
    const std::string url = std::string("http://songs") + test_support::StallingSuffix + "/x";
    {
        std::atomic<bool> cancel { false };
        std::thread owner([&] {
            // The flag goes up only once a lookup is reported stuck. If the wait fails, the flag
            // stays down and the Cancelled expectation fails.
            if (test_support::WaitForStalledLookup())
                cancel = true;
        });
        TransportRequest request;
        request.url = url;
        request.cancel = &cancel;
        const auto result = Perform(request);
        // Read before the release: a count above zero proves Perform returned while the lookup
        // still hung.
        const int stillHanging = test_support::StalledLookups();
        owner.join();
        // Releases the hung lookups so none is left blocked into the next block or test.
        test_support::ReleaseStalledLookups();
        EXPECT_EQ(result.error.abort, TransportAbort::Cancelled);
        EXPECT_GT(stillHanging, 0) << "the cancelled transfer waited for the lookup to end";
    }
    {
        TransportRequest request;
        request.url = url;
        // A 300 ms connect limit must end the transfer with a timeout while the lookup still
        // hangs, before any request is sent.
        request.connectTimeout = std::chrono::milliseconds(300);
        const auto result = Perform(request);
        const int stillHanging = test_support::StalledLookups();
        test_support::ReleaseStalledLookups();
        EXPECT_EQ(result.error.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_FALSE(result.requestSent);
        EXPECT_GT(stillHanging, 0) << "the timed-out transfer waited for the lookup to end";
    }
}

// A local HTTPS server that offers HTTP/2 through ALPN; every client must still choose HTTP/1.1
// in the handshake, as the server records it.
TEST(Transport, Http2OfferedButHttp11Chosen)
{
    TestServer& server = TestServer::Instance();
    // Runs the Python server with the test server's certificate and key; it writes lines to its
    // standard output.
    test_support::ChildProcess probe(
        { "python3", test_support::SupportFile("h2_server.py"), server.CertificatePath(), server.KeyPath() });
    rapidjson::Document started;
    // The first line is a JSON object carrying the port the server listens on.
    const std::string line = probe.ReadLine();
    started.Parse(line.c_str());
    ASSERT_TRUE(started.IsObject() && started.HasMember("port")) << line;
    const std::string url = "https://127.0.0.1:" + std::to_string(started["port"].GetInt()) + "/h2";
    // The server closes each connection after its answer, so every request has a handshake and
    // a line of its own.
    const auto chosen = [&probe] { return probe.ReadLine(); };
    const std::string http11 = R"({"alpn": "http/1.1"})";

    http::ObjectFetchResult objectResult;
    http::ObjectFetchRequest objectRequest;
    objectRequest.url = url;
    // The body reports the HTTP version the request came over; 1.1 is expected.
    EXPECT_EQ(http::ObjectFetch(objectRequest, &objectResult).View(), "version=1.1");
    EXPECT_EQ(chosen(), http11);
    EXPECT_EQ(objectResult.status, 200);
    // The probe server sets a cookie, h2probe=1, which the client must report.
    EXPECT_EQ(objectResult.responseCookies, "h2probe=1");

    http::InetFetchResult inetResult;
    http::InetFetchRequest inetRequest;
    inetRequest.url = url;
    EXPECT_EQ(http::InetFetch(inetRequest, &inetResult).View(), "version=1.1");
    EXPECT_EQ(chosen(), http11);
    // The raw headers begin with an HTTP/1.1 status line, matching the protocol the server
    // recorded.
    EXPECT_TRUE(inetResult.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n")) << inetResult.responseHeaders;
    EXPECT_EQ(inetResult.responseCookies, "h2probe=1");
}

} // namespace
