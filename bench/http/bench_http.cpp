// SPDX-License-Identifier: MIT
// Times 500 sequential GETs of a small page through each client and through one curl process
// (`curl -K config`) fetching the same addresses, against the loopback HTTPS test server.
// Ratios below 1.5 need the thread's kept connections and the process-wide TLS session cache.

#include "bench/bench_timing.h"
#include "bench/peer_runs.h"
#include "http/http_clients.h"
#include "tests/support/test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::Seconds;

constexpr int Requests = 500;
constexpr double TargetRatio = 1.5;
// The contenders take turns, the one that goes first moving on every round, and each one's
// median round counts: a load spike on a shared machine moves a round, not the figure.
constexpr int Rounds = 7;

std::string Address(int i)
{
    return test_support::TestServer::Instance().HttpsUrl("/bench/page" + std::to_string(i));
}

} // namespace

int main()
{
    auto& server = test_support::TestServer::Instance();
    server.Script("/bench/page", test_support::Reply { .body = std::string(512, 'p') });

    const std::string config = "/tmp/songsaver-bench-http-" + std::to_string(getpid()) + ".curl";
    {
        std::ofstream out(config);
        out << "insecure\nsilent\nhttp1.1\n";
        for (int i = 0; i < Requests; ++i)
            out << "url = \"" << Address(i) << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string command = "curl -K " + config;
    int curlStatus = 0;
    std::size_t failures = 0;
    std::vector<double> curlTimes;
    std::vector<double> objectTimes;
    std::vector<double> inetTimes;
    const std::function<void()> contenders[] = {
        [&] { curlTimes.push_back(Seconds([&] { curlStatus |= std::system(command.c_str()); })); },
        [&] {
            objectTimes.push_back(Seconds([&] {
                for (int i = 0; i < Requests; ++i)
                    failures += http::ObjectFetch(Address(i)).empty() ? 1 : 0;
            }));
        },
        [&] {
            inetTimes.push_back(Seconds([&] {
                for (int i = 0; i < Requests; ++i)
                    failures += http::InetFetch(Address(i)).empty() ? 1 : 0;
            }));
        },
    };
    constexpr int ContenderCount = 3;
    for (int round = 0; round < Rounds; ++round) {
        for (int turn = 0; turn < ContenderCount; ++turn)
            contenders[(round + turn) % ContenderCount]();
    }
    const double curlSeconds = bench::Median(curlTimes);
    const double objectSeconds = bench::Median(objectTimes);
    const double inetSeconds = bench::Median(inetTimes);
    std::fprintf(stderr,
        "bench_http: medians of %d rounds of %d requests: curl %.3f s, ObjectFetch %.3f s, "
        "InetFetch %.3f s\n",
        Rounds, Requests, curlSeconds, objectSeconds, inetSeconds);
    std::remove(config.c_str());
    if (curlStatus != 0 || failures != 0) {
        std::fprintf(stderr, "bench_http: curl status %d, %zu failed requests\n", curlStatus, failures);
        return 1;
    }
    std::printf("BENCH http_object_fetch ratio=%.2f target=%.1f\n", objectSeconds / curlSeconds, TargetRatio);
    std::printf("BENCH http_inet_fetch ratio=%.2f target=%.1f\n", inetSeconds / curlSeconds, TargetRatio);
    return 0;
}
