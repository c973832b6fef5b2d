// SPDX-License-Identifier: MIT
#include "http/transport.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using http::Perform;
using http::TransportRequest;
using test_support::TestServer;

// Workers that run at the same time each keep their own connections: libcurl does not support
// one connection cache used by several threads at once. Rounds are held in step, so that
// idle connections of the other workers are on offer whenever a worker asks.
TEST(TransportConnections, NeverSharedBetweenThreadsAndReusedWithinOne)
{
    TestServer& server = TestServer::Instance();
    constexpr int Workers = 3;
    constexpr int Rounds = 8;
    const std::string prefix = "/transport/own-connection/";
    std::barrier step(Workers);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < Workers; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < Rounds; ++round) {
                TransportRequest request;
                request.url = server.HttpUrl(prefix + std::to_string(worker) + "/" + std::to_string(round));
                Perform(request);
                step.arrive_and_wait();
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::map<int, std::set<int>> workersByConnection;
    std::map<int, std::set<int>> connectionsByWorker;
    int seen = 0;
    for (const auto& request : server.Requests()) {
        const std::string target = request.Target();
        if (!target.starts_with(prefix))
            continue;
        const int worker = std::stoi(target.substr(prefix.size()));
        workersByConnection[request.peerPort].insert(worker);
        connectionsByWorker[worker].insert(request.peerPort);
        ++seen;
    }
    ASSERT_EQ(seen, Workers * Rounds);
    for (const auto& [port, users] : workersByConnection)
        EXPECT_EQ(users.size(), 1u) << "connection from port " << port << " carried requests of several threads";
    for (const auto& [worker, ports] : connectionsByWorker)
        EXPECT_EQ(ports.size(), 1u) << "worker " << worker << " opened a new connection for a later request";
}

// A request made from inside another request's callback on the same thread cannot use the
// thread's connections, which are busy; it still gets its answer.
TEST(TransportConnections, RequestFromInsideACallbackStillAnswered)
{
    TestServer& server = TestServer::Instance();
    TransportRequest inner;
    inner.url = server.HttpUrl("/transport/nested/inner");
    std::string innerBody;
    TransportRequest outer;
    outer.url = server.HttpUrl("/transport/nested/outer");
    outer.bodySink = [&](std::string_view) {
        innerBody = Perform(inner).body;
        return true;
    };
    EXPECT_TRUE(Perform(outer).error.ok());
    EXPECT_EQ(innerBody, "ok");
}

} // namespace
