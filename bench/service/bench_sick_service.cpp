// SPDX-License-Identifier: MIT
// What a sick service costs a collection: the program's own flows::CollectSongs, with the
// program's retry policy and its real pauses (1 s, 2 s, 4 s) and four requests in flight,
// against the loopback test server whose homepage pages answer and whose play pages all fail:
//
//   503 for 500 songs        target: 60 s
//   hanging for 500 songs    target: ceil(500 / 4) x S + 3 x (3 x S + 7 s)
//   hanging for 12 songs     target: 3 x R, R = 4 x S + 7 s
//
// S, the single-try time, is measured first in the same run: the same collection of one page of
// four hanging songs, each tried once until the stall timeout gives up. The 500 songs go four at a time, each tried
// once, once the play pages' budget is spent; the first three play pages make their three further tries with the
// policy's pauses (7 s) on top. R is one request with all its tries: three such requests use up the budget, so a short
// list is worth no more than three of them. A 12-song list cannot cost less than R, as its first play pages do make
// their further tries, so 3 x S alone is out of reach by design; the figure is also printed in units of S.
//
// The stall timeout is cut to 1 s (the program's is 15 s) so that the whole benchmark takes
// about three minutes on two cores; every figure scales with it.

#include "bench/bench_timing.h"
#include "flows/app_state.h"
#include "flows/song_collection.h"
#include "service/request_pool.h"
#include "service/retry.h"
#include "tests/support/memory_controls.h"
#include "tests/support/scripted_user.h"
#include "tests/support/test_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using test_support::Reply;
using test_support::TestServer;

constexpr int StallTimeoutSeconds = 1;
constexpr double Target503Seconds = 60;
constexpr int ManySongs = 500;
constexpr int FewSongs = 12;
// S is the middle of these many single tries: one slow start of a connection does not move it.
constexpr int SingleTryRounds = 3;

double PolicyPausesSeconds()
{
    double seconds = 0;
    for (const std::chrono::milliseconds pause : service::StandardRetryPauses)
        seconds += std::chrono::duration<double>(pause).count();
    return seconds;
}

/// Scripts a user of songs songs, ten to a homepage page, every play page answered by playPage.
void ScriptUser(const std::string& uid, int songs, const Reply& playPage)
{
    auto& server = TestServer::Instance();
    const int pages = (songs + service::SongsPerPage - 1) / service::SongsPerPage;
    for (int page = 1; page <= pages; ++page) {
        std::string list;
        for (int n = (page - 1) * service::SongsPerPage + 1; n <= std::min(songs, page * service::SongsPerPage); ++n) {
            const std::string shareId = uid + "-" + std::to_string(n);
            list += std::string(list.empty() ? "" : ",") + "{\"title\":\"Song " + std::to_string(n)
                + "\",\"shareid\":\"" + shareId + "\"}";
            server.Script("/play?s=" + shareId, playPage);
        }
        server.Script(scripted::HomepageTarget(uid, page),
            { .body = scripted::Wrapped(
                  "{\"data\":{\"ugc_total_count\":" + std::to_string(songs) + ",\"ugclist\":[" + list + "]}}") });
    }
}

struct Collection {
    double seconds = 0;
    std::size_t rows = 0;
    std::size_t playRequests = 0;
};

/// One collection of uid's songs as the collect button runs it, with the stall timeout given.
Collection Collect(const std::string& uid, int songs, int timeoutSeconds,
    const service::RetryPolicy& retries = service::StandardRetries())
{
    auto& server = TestServer::Instance();
    flows::AppState state;
    state.songTotal = songs;
    state.pageCursor = 1;
    state.pageCount = (songs + service::SongsPerPage - 1) / service::SongsPerPage;
    test_support::MemoryControls controls(uid);
    const std::atomic<bool> cancel { false };
    Collection collection;
    collection.seconds = bench::Seconds([&] {
        flows::CollectSongs(
            state, controls, scripted::ServerHost(), cancel, retries, service::RequestsInFlight, timeoutSeconds);
    });
    flows::ReleaseAppState(state);
    collection.rows = controls.Rows().size();
    // One look at the record: asking for each song's requests would read it whole each time.
    const std::string playPrefix = "/play?s=" + uid + "-";
    for (const test_support::RecordedRequest& request : server.Requests())
        collection.playRequests += request.Target().starts_with(playPrefix) ? 1 : 0;
    return collection;
}

/// The requests a list of songs costs when every play page fails: the first three play pages
/// all their tries, each other one try.
std::size_t ExpectedPlayRequests(int songs)
{
    return static_cast<std::size_t>(songs)
        + static_cast<std::size_t>(service::ExhaustedRequestsBeforeSingleTries) * service::StandardRetryPauses.size();
}

bool Report(const char* name, const Collection& collection, int songs, double target)
{
    std::fprintf(stderr, "bench_sick_service: %s: %.1f s, %zu rows, %zu play-page requests (expected %zu)\n", name,
        collection.seconds, collection.rows, collection.playRequests, ExpectedPlayRequests(songs));
    std::printf("BENCH %s seconds=%.1f target=%.1f\n", name, collection.seconds, target);
    std::fflush(stdout);
    return collection.rows == static_cast<std::size_t>(songs) && collection.playRequests == ExpectedPlayRequests(songs);
}

int RunBenchmark()
{
    auto& server = TestServer::Instance();
    const Reply hang { .silent = true };

    // S: one page of as many hanging songs as there are request threads, each tried once, by
    // the same collection: one round of single tries as the 500 songs' run makes them.
    std::vector<double> singles;
    for (int round = 0; round < SingleTryRounds; ++round) {
        server.Clear();
        const std::string uid = "sicksingle" + std::to_string(round);
        ScriptUser(uid, service::RequestsInFlight, hang);
        singles.push_back(Collect(uid, service::RequestsInFlight, StallTimeoutSeconds, service::NoRetries()).seconds);
    }
    std::sort(singles.begin(), singles.end());
    const double single = singles[singles.size() / 2];
    const double pauses = PolicyPausesSeconds();
    const double further = static_cast<double>(service::StandardRetryPauses.size());
    const double whole = (1 + further) * single + pauses;
    std::fprintf(stderr,
        "bench_sick_service: single-try time S %.2f s (stall timeout %d s); one request with all its tries R %.2f s\n",
        single, StallTimeoutSeconds, whole);

    bool right = true;
    // Each collection starts from an empty record, so that counting its requests stays cheap.
    server.Clear();
    ScriptUser("sick503", ManySongs, { .status = 503, .reason = "Service Unavailable", .body = "busy" });
    right &= Report("sick_service_503_500_songs", Collect("sick503", ManySongs, 0), ManySongs, Target503Seconds);

    server.Clear();
    ScriptUser("sickhang", ManySongs, hang);
    const double lanes = static_cast<double>((ManySongs + service::RequestsInFlight - 1) / service::RequestsInFlight);
    const double hangTarget
        = lanes * single + service::ExhaustedRequestsBeforeSingleTries * (further * single + pauses);
    right &= Report(
        "sick_service_hang_500_songs", Collect("sickhang", ManySongs, StallTimeoutSeconds), ManySongs, hangTarget);

    server.Clear();
    ScriptUser("demohang", FewSongs, hang);
    const Collection few = Collect("demohang", FewSongs, StallTimeoutSeconds);
    std::fprintf(stderr, "bench_sick_service: 12 hanging songs took %.1f x S, %.2f x R\n", few.seconds / single,
        few.seconds / whole);
    right &= Report("sick_service_hang_12_songs", few, FewSongs, service::ExhaustedRequestsBeforeSingleTries * whole);
    if (!right) {
        std::fprintf(stderr, "bench_sick_service: rows or requests not as a spent budget makes them\n");
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    // A server that cannot start ends the run with its reason rather than an uncaught exception.
    try {
        return RunBenchmark();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_sick_service: %s\n", error.what());
        return 1;
    }
}
