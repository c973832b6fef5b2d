// SPDX-License-Identifier: MIT
// Times the collection of the sample service's 500-song user through the program's own
// worker routine, flows::CollectSongs, against one curl process fetching the identical
// addresses with as many in flight (`curl -Z --parallel-max 4 -K config`): every homepage page
// and the play pages of its ten songs, 550 requests. Both talk HTTPS to the same sample service
// on loopback, in the same run.

#include "bench/bench_timing.h"
#include "bench/peer_runs.h"
#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/song_collection.h"
#include "service/homepage.h"
#include "service/request_pool.h"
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
// Rounds that take turns, the median of each side counting (bench/peer_runs.h). A round takes
// well under a second, so an odd number large enough to outvote a few disturbed rounds.
constexpr int Rounds = 11;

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
    bench::CurlConfig config("service");
    for (int page = 1; page <= PageCount; ++page) {
        config.Add(service::HomepageUrl(host, Uid, page), "/dev/null");
        for (int i = 1; i <= service::SongsPerPage; ++i)
            config.Add(service::PlayPageUrl(host, ShareId((page - 1) * service::SongsPerPage + i)), "/dev/null");
    }
    const std::string command = config.Command(service::RequestsInFlight);

    int curlStatus = 0;
    int wrongRows = 0;
    double curlCpu = 0;
    double oursCpu = 0;
    // CPU time is not the figure (the user waits for the wall clock) but it shows, apart from
    // the server's share and from the load of the machine, what each client spends.
    const bench::Medians medians = bench::MedianOfInterleaved(
        Rounds,
        [&] {
            const double cpuBefore = CpuSeconds(RUSAGE_SELF);
            const double seconds = Seconds([&] { wrongRows += CollectOnce(host); });
            oursCpu += CpuSeconds(RUSAGE_SELF) - cpuBefore;
            return seconds;
        },
        [&] {
            const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
            const double seconds = Seconds([&] { curlStatus |= std::system(command.c_str()); });
            curlCpu += CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
            return seconds;
        },
        "bench_service: collect demo500");
    if (curlStatus != 0 || wrongRows != 0) {
        std::fprintf(stderr, "bench_service: curl status %d, %d rows not as the sample service serves them\n",
            curlStatus, wrongRows);
        return 1;
    }
    constexpr int Requests = PageCount * (1 + service::SongsPerPage);
    std::fprintf(stderr,
        "bench_service: client CPU per request: ours %.1f us, curl %.1f us (curl's includes its start-up and the "
        "shell's)\n",
        oursCpu / Rounds / Requests * 1e6, curlCpu / Rounds / Requests * 1e6);
    std::printf("BENCH service_collect ratio=%.2f target=%.1f\n", medians.Ratio(), TargetRatio);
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
