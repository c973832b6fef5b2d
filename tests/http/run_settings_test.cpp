// SPDX-License-Identifier: MIT
// What a run asks of every request (http/run_settings.h), as the wire and the transfers show it.
#include "http/run_settings.h"
#include "http/transport.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using test_support::TestServer;

// Every body byte counted once, and each request told as it ends with its status and size;
// a request after the scope sees none of it.
TEST(RunSettings, CountBytesAndTellEachRequestWithinTheirScope)
{
    auto& server = TestServer::Instance();
    server.Script("/run-settings/body", { .body = std::string(30000, 'b') });
    server.Script("/run-settings/missing", { .status = 404, .reason = "Not Found", .body = "no" });
    std::vector<http::RequestRecord> records;
    auto bytes = std::make_shared<std::atomic<std::int64_t>>(0);
    {
        http::RunSettings settings;
        settings.receivedBytes = bytes;
        settings.onRequestEnd = [&records](const http::RequestRecord& record) { records.push_back(record); };
        const http::RunSettingsScope scope(std::move(settings));
        for (const char* target : { "/run-settings/body", "/run-settings/missing" }) {
            http::TransportRequest request;
            request.url = server.HttpUrl(target);
            http::Perform(request);
        }
    }
    http::TransportRequest after;
    after.url = server.HttpUrl("/run-settings/body");
    http::Perform(after);

    EXPECT_EQ(bytes->load(), 30002);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].url, server.HttpUrl("/run-settings/body"));
    EXPECT_EQ(records[0].status, 200);
    EXPECT_EQ(records[0].bytes, 30000);
    EXPECT_EQ(records[0].error, "");
    EXPECT_EQ(records[1].status, 404);
}

// The run's proxy carries a request whose client names none; a client's own proxy wins.
TEST(RunSettings, TheRunsProxyCarriesRequestsThatNameNone)
{
    auto& server = TestServer::Instance();
    server.AllowProxyWithoutCredentials();
    server.Script("/run-settings/proxied", { .body = "p" });
    http::RunSettings settings;
    settings.proxy = "http://127.0.0.1:1";
    const http::RunSettingsScope scope(std::move(settings));

    http::TransportRequest own;
    own.url = server.HttpUrl("/run-settings/proxied");
    own.proxy = server.ProxyAddress();
    EXPECT_EQ(http::Perform(own).status, 200) << "the request's own proxy, not the run's dead one";

    http::TransportRequest plain;
    plain.url = server.HttpUrl("/run-settings/proxied");
    const http::TransportResult result = http::Perform(plain);
    EXPECT_EQ(result.error.code, CURLE_COULDNT_CONNECT) << "through the run's proxy, which nothing serves";
}

// A capped transfer that is cancelled while it waits for the cap ends as cancelled, not after
// the bytes it would still have had to wait for.
TEST(RunSettings, ACancelEndsATransferWaitingForTheCap)
{
    auto& server = TestServer::Instance();
    server.Script("/run-settings/slow", { .body = std::string(4 * 1024 * 1024, 's') });
    http::RunSettings settings;
    settings.rateCap = std::make_shared<http::RateCap>(1024);
    const http::RunSettingsScope scope(std::move(settings));
    std::atomic<bool> cancel { false };
    std::atomic<std::int64_t> received { 0 };
    http::TransportRequest request;
    request.url = server.HttpUrl("/run-settings/slow");
    request.cancel = &cancel;
    request.bodySink = [&](std::string_view bytes) {
        received += static_cast<std::int64_t>(bytes.size());
        return true;
    };
    const std::size_t before = server.RequestsFor("/run-settings/slow").size();
    std::thread stopper([&] {
        // Once the request is at the server, its first bytes wait on the cap for about 16 s
        // (16 KiB at 1 KiB/s): the cancel comes during that wait.
        while (server.RequestsFor("/run-settings/slow").size() == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Time for the answer's first bytes to cross the loopback and reach the cap.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const http::TransportResult result = http::Perform(request);
    stopper.join();
    EXPECT_EQ(result.error.abort, http::TransportAbort::Cancelled);
    EXPECT_EQ(received.load(), 0) << "no byte passed while the cap held it";
}

} // namespace
