// Times 500 sequential GETs of a small page through each client and through one curl process
// (`curl -K config`) fetching the same addresses, against the loopback HTTPS test server.
// Ratios below 1.5 need the process-wide connection and TLS session cache.

#include "http/http_clients.h"
#include "tests/support/test_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

constexpr int Requests = 500;
constexpr double TargetRatio = 1.5;
// Each contender runs this often and its fastest round counts, so that one hiccup of a shared
// machine does not decide the figure.
constexpr int Rounds = 3;

double Seconds(const std::function<void()>& work)
{
    double best = 0;
    for (int round = 0; round < Rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = round == 0 || seconds < best ? seconds : best;
    }
    return best;
}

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
    const double curlSeconds = Seconds([&] { curlStatus |= std::system(command.c_str()); });
    std::remove(config.c_str());
    if (curlStatus != 0) {
        std::fprintf(stderr, "bench_http: curl failed\n");
        return 1;
    }

    std::size_t failures = 0;
    const double objectSeconds = Seconds([&] {
        for (int i = 0; i < Requests; ++i)
            failures += http::ObjectFetch(Address(i)).empty() ? 1 : 0;
    });
    const double inetSeconds = Seconds([&] {
        for (int i = 0; i < Requests; ++i)
            failures += http::InetFetch(Address(i)).empty() ? 1 : 0;
    });
    if (failures != 0) {
        std::fprintf(stderr, "bench_http: %zu requests failed\n", failures);
        return 1;
    }
    std::printf("BENCH http_object_fetch ratio=%.2f target=%.1f\n", objectSeconds / curlSeconds, TargetRatio);
    std::printf("BENCH http_inet_fetch ratio=%.2f target=%.1f\n", inetSeconds / curlSeconds, TargetRatio);
    return 0;
}
