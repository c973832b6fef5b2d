#include "http/http_clients.h"
#include "http/transport.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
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
    int ticks = 0;
    // The flag is raised from the progress callback, as a worker's owner would from elsewhere.
    request.progress = [&](std::int64_t downloaded, std::int64_t, std::int64_t, std::int64_t) {
        if (downloaded > 0 && ++ticks > 1)
            cancel = true;
        return true;
    };
    const auto result = Perform(request);
    EXPECT_EQ(result.error.abort, TransportAbort::Cancelled);
    EXPECT_EQ(result.error.code, CURLE_ABORTED_BY_CALLBACK);
}

TEST(Transport, CancelFromAnotherThreadEndsAStallWithTheBytesSoFar)
{
    // No progress callback here: the flag alone must end a transfer in which nothing moves,
    // long before the stall timeout.
    TestServer& server = TestServer::Instance();
    server.Script("/transport/stall-cancel", Reply { .body = std::string(100, 'c'), .stallAfter = 10 });
    std::atomic<bool> cancel { false };
    std::atomic<bool> firstBytes { false };
    TransportRequest request;
    request.url = server.HttpUrl("/transport/stall-cancel");
    request.cancel = &cancel;
    request.stallTimeout = std::chrono::minutes(10);
    std::string received;
    request.bodySink = [&](std::string_view bytes) {
        received.append(bytes);
        firstBytes = true;
        firstBytes.notify_all();
        return true;
    };
    std::thread owner([&] {
        firstBytes.wait(false);
        cancel = true;
    });
    const auto result = Perform(request);
    owner.join();
    EXPECT_EQ(result.error.abort, TransportAbort::Cancelled);
    EXPECT_EQ(result.error.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(received, std::string(10, 'c'));
}

TEST(Transport, BodySinkTakesTheBody)
{
    TestServer& server = TestServer::Instance();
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
    EXPECT_TRUE(received == body);
    EXPECT_TRUE(result.body.empty());

    request.bodySink = [](std::string_view) { return false; };
    EXPECT_EQ(Perform(request).error.abort, TransportAbort::SinkRefused);
}

struct CapCase {
    const char* label;
    bool announcedLength;
};

class TransportBodyCap : public testing::TestWithParam<CapCase> { };

TEST_P(TransportBodyCap, LargerBodyFails)
{
    TestServer& server = TestServer::Instance();
    const std::string target = std::string("/transport/cap/") + GetParam().label;
    server.Script(
        target, Reply { .body = std::string(5000, 'c'), .autoLength = GetParam().announcedLength, .close = true });
    TransportRequest request;
    request.url = server.HttpUrl(target);
    request.maxBodyBytes = 4096;
    const auto result = Perform(request);
    EXPECT_EQ(result.error.abort, TransportAbort::BodyTooLarge);
    EXPECT_LE(result.body.size(), 4096u);

    request.maxBodyBytes = 5000;
    EXPECT_EQ(Perform(request).body.size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(Http, TransportBodyCap,
    testing::Values(CapCase { "Announced", true }, CapCase { "Unannounced", false }),
    [](const testing::TestParamInfo<CapCase>& info) { return std::string(info.param.label); });

TEST(Transport, UnsafeRequestsRefusedBeforeSending)
{
    TestServer& server = TestServer::Instance();
    for (const std::string& url : { server.HttpUrl("/transport/a\r\nX: 1"), std::string() }) {
        TransportRequest request;
        request.url = url;
        EXPECT_EQ(Perform(request).error.abort, TransportAbort::BadRequest);
    }
    TransportRequest request;
    request.url = server.HttpUrl("/transport/method");
    request.method = "GET /x HTTP/1.0\r\n";
    EXPECT_EQ(Perform(request).error.abort, TransportAbort::BadRequest);
    EXPECT_TRUE(server.RequestsFor("/transport/method").empty());
}

TEST(Transport, BlankInAddressEscaped)
{
    TestServer& server = TestServer::Instance();
    TransportRequest request;
    request.url = server.HttpUrl("/transport/with blank");
    EXPECT_TRUE(Perform(request).error.ok());
    EXPECT_EQ(server.RequestsFor("/transport/with%20blank").size(), 1u);
}

TEST(Transport, CertificateFaultsOnlyAcceptedWhenAsked)
{
    TestServer& server = TestServer::Instance();
    TransportRequest request;
    request.url = server.HttpsUrl("/transport/tls");
    EXPECT_EQ(Perform(request).error.code, CURLE_PEER_FAILED_VERIFICATION);
    request.acceptCertificateFaults = true;
    EXPECT_EQ(Perform(request).status, 200);
}

TEST(Transport, ConnectionsReusedAcrossHandles)
{
    TestServer& server = TestServer::Instance();
    TransportRequest request;
    request.url = server.HttpUrl("/transport/reuse");
    Perform(request);
    Perform(request);
    const auto arrived = server.RequestsFor("/transport/reuse");
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].peerPort, arrived[1].peerPort);
}

// Several workers share the process-wide connection cache at once.
TEST(Transport, ClientsOnSeveralThreadsAtOnce)
{
    TestServer& server = TestServer::Instance();
    constexpr int Threads = 4;
    constexpr int RequestsPerThread = 15;
    std::atomic<int> good { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < RequestsPerThread; ++i) {
                const std::string url = server.HttpsUrl("/transport/threads/" + std::to_string(t));
                const auto body = (i % 2 == 0) ? http::ObjectFetch(url) : http::InetFetch(url);
                good += body.View() == "ok" ? 1 : 0;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(good.load(), Threads * RequestsPerThread);
}

// A local HTTPS server that offers HTTP/2 through ALPN; every client must still speak HTTP/1.1.
TEST(Transport, Http2OfferedButHttp11Spoken)
{
    TestServer& server = TestServer::Instance();
    test_support::ChildProcess node(
        { "node", test_support::SupportFile("h2_server.js"), server.CertificatePath(), server.KeyPath() });
    rapidjson::Document started;
    const std::string line = node.ReadLine();
    started.Parse(line.c_str());
    ASSERT_TRUE(started.IsObject() && started.HasMember("port")) << line;
    const std::string url = "https://127.0.0.1:" + std::to_string(started["port"].GetInt()) + "/h2";

    http::ObjectFetchResult objectResult;
    http::ObjectFetchRequest objectRequest;
    objectRequest.url = url;
    EXPECT_EQ(http::ObjectFetch(objectRequest, &objectResult).View(), "version=1.1");
    EXPECT_EQ(objectResult.status, 200);
    EXPECT_EQ(objectResult.responseCookies, "h2probe=1");

    http::InetFetchResult inetResult;
    http::InetFetchRequest inetRequest;
    inetRequest.url = url;
    EXPECT_EQ(http::InetFetch(inetRequest, &inetResult).View(), "version=1.1");
    EXPECT_TRUE(inetResult.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n")) << inetResult.responseHeaders;
    EXPECT_EQ(inetResult.responseCookies, "h2probe=1");
}

} // namespace
