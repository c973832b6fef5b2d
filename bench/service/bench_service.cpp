// SPDX-License-Identifier: MIT
// Times the collection of the sample service's 500-song user through the program's own
// worker routine, flows::CollectSongs, against one curl process (`curl -K config`) fetching the
// identical sequence of addresses: every homepage page followed by the play pages of its ten
// songs, 550 requests. Both talk HTTPS to the same sample service on loopback, in the same run.

#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/song_collection.h"
#include "bench/bench_timing.h"
#include "service/homepage.h"
#include "tests/support/memory_controls.h"
#include "tests/support/sample_service.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using bench::CpuSeconds;
using bench::Seconds;

constexpr char Uid[] = "demo500";
constexpr int SongTotal = 500;
constexpr int PageCount = SongTotal / service::SongsPerPage;
constexpr double TargetRatio = 1.5;
// The contenders take turns, the one that goes first changing every round, and each one's
// fastest round counts: a load spike from the other engineers' builds then hits a round of
// either side alike, and the best round is the one closest to the machine being quiet. A round
// takes well under a second; with five, the ratio swung between 0.8 and 2.3 from run to run.
constexpr int Rounds = 21;

// A share id is "d500s" and the song's number in three digits; the title ends in the same digits.
constexpr std::size_t ShareIdPrefixBytes = 5;

constexpr int TitleColumn = 1;
constexpr int AddressColumn = 2;

using test_support::MemoryControls;

/// The sample service of this source tree.
class SampleService : public test_support::SampleService {
public:
    explicit SampleService(const std::string& options = "")
        : test_support::SampleService(SAMPLE_SERVICE, options)
    {
    }
};

std::string ShareId(int song)
{
    char id[16];
    std::snprintf(id, sizeof id, "d500s%03d", song);
    return id;
}

/// One collection as the collect button runs it after a lookup of the user; gives the number
/// of rows that are not exactly what the sample service's README promises.
int CollectOnce(const std::string& host)
{
    flows::AppState state;
    state.songTotal = SongTotal;
    state.pageCursor = 1;
    state.pageCount = PageCount;
    MemoryControls controls(Uid);
    const std::atomic<bool> cancel { false };
    flows::CollectSongs(state, controls, host, cancel);
    flows::ReleaseAppState(state);

    const auto& rows = controls.Rows();
    int wrong = std::abs(static_cast<int>(rows.size()) - SongTotal);
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(SongTotal); ++i) {
        const int song = static_cast<int>(i) + 1;
        const std::string address = "https://" + host + "/audio/" + ShareId(song) + ".m4a";
        const text::Text title = text::Utf8StringToText("测试曲 " + ShareId(song).substr(ShareIdPrefixBytes));
        if (rows[i][AddressColumn] != address || rows[i][TitleColumn] != title)
            ++wrong;
    }
    return wrong;
}

/// The whole benchmark; throws when its server cannot start.
int RunBenchmark()
{
    const SampleService serviceProcess;
    const std::string& host = serviceProcess.Host();

    const std::string config = "/tmp/songsaver-bench-service-" + std::to_string(getpid()) + ".curl";
    {
        std::ofstream out(config);
        out << "insecure\nsilent\nshow-error\nhttp1.1\n";
        for (int page = 1; page <= PageCount; ++page) {
            out << "url = \"" << service::HomepageUrl(host, Uid, page) << "\"\noutput = \"/dev/null\"\n";
            for (int i = 1; i <= service::SongsPerPage; ++i) {
                const int song = (page - 1) * service::SongsPerPage + i;
                out << "url = \"" << service::PlayPageUrl(host, ShareId(song)) << "\"\noutput = \"/dev/null\"\n";
            }
        }
    }
    const std::string command = "curl -K " + config;
    // The same process with one request: what curl pays once per run (its start-up, the shell's,
    // a fresh connection and TLS handshake) while ours keeps its connection from round to round.
    const std::string singleConfig = config + "1";
    {
        std::ofstream out(singleConfig);
        out << "insecure\nsilent\nshow-error\nhttp1.1\n";
        out << "url = \"" << service::HomepageUrl(host, Uid, 1) << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string singleCommand = "curl -K " + singleConfig;
    double singleBest = 0;

    int curlStatus = 0;
    int wrongRows = 0;
    double curlBest = 0;
    double oursBest = 0;
    double curlCpu = 0;
    double oursCpu = 0;
    std::vector<double> roundRatios;
    for (int round = 0; round < Rounds; ++round) {
        double curlRound = 0;
        double oursRound = 0;
        // CPU time is not the figure (the user waits for the wall clock) but it shows, apart
        // from the server's share and from the load of the machine, what each client spends.
        const auto runCurl = [&] {
            const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
            curlRound = Seconds([&] { curlStatus |= std::system(command.c_str()); });
            curlCpu += CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        };
        const auto runOurs = [&] {
            const double cpuBefore = CpuSeconds(RUSAGE_SELF);
            oursRound = Seconds([&] { wrongRows += CollectOnce(host); });
            oursCpu += CpuSeconds(RUSAGE_SELF) - cpuBefore;
        };
        if (round % 2 == 0) {
            runCurl();
            runOurs();
        } else {
            runOurs();
            runCurl();
        }
        std::fprintf(stderr, "bench_service: round %d: ours %.3f s, curl %.3f s\n", round + 1, oursRound, curlRound);
        const double singleRound = Seconds([&] { curlStatus |= std::system(singleCommand.c_str()); });
        singleBest = round == 0 ? singleRound : std::min(singleBest, singleRound);
        roundRatios.push_back(oursRound / curlRound);
        curlBest = round == 0 ? curlRound : std::min(curlBest, curlRound);
        oursBest = round == 0 ? oursRound : std::min(oursBest, oursRound);
    }
    std::remove(config.c_str());
    std::remove(singleConfig.c_str());
    if (curlStatus != 0 || wrongRows != 0) {
        std::fprintf(stderr, "bench_service: curl status %d, %d rows not as the sample service serves them\n",
            curlStatus, wrongRows);
        return 1;
    }
    // A second view of the same rounds: the two runs of one round are close in time and so
    // share the machine's load; the middle one of these ratios shrugs off a spike in either.
    std::sort(roundRatios.begin(), roundRatios.end());
    std::fprintf(stderr, "bench_service: median of the %d per-round ratios: %.2f\n", Rounds,
        roundRatios[roundRatios.size() / 2]);
    std::fprintf(stderr,
        "bench_service: curl with one request: best %.3f s; ratio with that removed from curl's "
        "best: %.2f\n",
        singleBest, oursBest / std::max(curlBest - singleBest, 1e-9));
    constexpr int Requests = PageCount * (1 + service::SongsPerPage);
    std::fprintf(stderr,
        "bench_service: best of %d rounds: ours %.3f s, curl %.3f s for %d requests; client CPU per request: "
        "ours %.1f us, curl %.1f us (curl's includes its start-up and the shell's)\n",
        Rounds, oursBest, curlBest, Requests, oursCpu / Rounds / Requests * 1e6, curlCpu / Rounds / Requests * 1e6);
    std::printf("BENCH service_collect ratio=%.2f target=%.1f\n", oursBest / curlBest, TargetRatio);
    return 0;
}

} // namespace

int main()
{
    // A server that cannot start (a missing tool, no free port) ends the run with its reason
    // rather than with an uncaught exception.
    try {
        return RunBenchmark();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_service: %s\n", error.what());
        return 1;
    }
}
