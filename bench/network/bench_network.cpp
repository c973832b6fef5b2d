// SPDX-License-Identifier: MIT
// The collection and the download on a network where every answer takes time or every
// connection is capped, and at the scale of a 5,000-song user, through the program's own
// routines (flows::CollectSongs, flows::DownloadSongs, and the command line's whole run)
// against curl making the same requests with the same number in flight
// (`curl -Z --parallel-max N`), both from the bundled sample service on loopback, in the same
// run; medians of rounds that take turns (bench/peer_runs.h).
//
//   bench_network collect             demo500 (550 requests), every answer 50 ms late, at 4, 8
//                                     and 16 in flight, and one at a time for the speed-up
//   bench_network download <folder>   demobig's 40 songs of 4 MiB at 2 MiB/s per connection
//   bench_network sync <folder>       demo500 saved by a whole run, then the same run again
//   bench_network scale <folder>      demo5000: collection, download, and a re-run's requests
//
// Each prints its figures as BENCH lines; the round-by-round figures go to standard error.

#include "bench/bench_timing.h"
#include "bench/peer_runs.h"
#include "bench/song_audio.h"
#include "cli/command_line.h"
#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "service/homepage.h"
#include "service/request_pool.h"
#include "tests/support/memory_controls.h"
#include "tests/support/sample_service.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bench::CurlConfig;
using bench::MedianOfInterleaved;
using bench::Seconds;
using test_support::MemoryControls;

constexpr int InFlight = service::RequestsInFlight;

/// A user of the sample service whose songs follow one pattern (see its README).
struct SampleUser {
    const char* uid;
    int songs;
    /// printf format of the n-th song's share id.
    const char* shareIdFormat;

    int Pages() const { return (songs + service::SongsPerPage - 1) / service::SongsPerPage; }
    std::string ShareId(int song) const
    {
        char id[32];
        std::snprintf(id, sizeof id, shareIdFormat, song);
        return id;
    }
};

constexpr SampleUser Demo500 { "demo500", 500, "d500s%03d" };
constexpr SampleUser Demo5000 { "demo5000", 5000, "d5000s%04d" };

// The collection on a slow service: every answer 50 ms late.
constexpr char CollectDelay[] = "0.05";
constexpr double CollectTargetRatio = 1.15;
constexpr double CollectTargetSpeedup = 3.5;
constexpr int CollectRounds = 3;

// The download: 40 songs of 4 MiB, each connection capped at 2 MiB/s; a round is bound by the
// cap (20 s in flight, 80 s one at a time), not by the machine's load.
constexpr char DownloadUid[] = "demobig";
constexpr int DownloadSongCount = 40;
constexpr char DownloadRate[] = "2097152";
constexpr double DownloadTargetRatio = 1.15;
constexpr double DownloadTargetSpeedup = 3.5;
constexpr int DownloadRounds = 3;

// A re-run of a whole run into the folder it filled asks the homepage pages and nothing else,
// so it costs a small share of the first run.
constexpr double SyncTargetRatio = 0.10;
// What a re-run of a saved user may ask: the lookup's page and avatar, and the other pages.
constexpr int Rerun500RequestTarget = 51;
constexpr int Rerun5000RequestTarget = 502;

// A 5,000-song user on a quick service: the program's own costs show, not the network's.
constexpr double ScaleTargetRatio = 1.15;
constexpr int ScaleRounds = 3;

/// The sample service of this source tree.
class SampleService : public test_support::SampleService {
public:
    explicit SampleService(const std::string& options = "")
        : test_support::SampleService(SAMPLE_SERVICE, options)
    {
    }
};

std::string AudioAddress(const std::string& host, const std::string& shareId)
{
    return "https://" + host + "/audio/" + shareId + ".m4a";
}

/// Every request a whole collection of the user makes, in a walk's order.
void AddCollectionRequests(CurlConfig& config, const std::string& host, const SampleUser& user)
{
    for (int page = 1; page <= user.Pages(); ++page) {
        config.Add(service::HomepageUrl(host, user.uid, page), "/dev/null");
        for (int i = 1; i <= service::SongsPerPage; ++i) {
            const int song = (page - 1) * service::SongsPerPage + i;
            if (song <= user.songs)
                config.Add(service::PlayPageUrl(host, user.ShareId(song)), "/dev/null");
        }
    }
}

/// One collection of the user as the collect button runs it after a lookup; the rows go to
/// controls. Gives the number of rows that are not what the sample service serves.
int CollectInto(MemoryControls& controls, const std::string& host, const SampleUser& user, int requestsInFlight)
{
    flows::AppState state;
    state.songTotal = user.songs;
    state.pageCursor = 1;
    state.pageCount = user.Pages();
    const std::atomic<bool> cancel { false };
    flows::CollectSongs(state, controls, host, cancel, service::StandardRetries(), requestsInFlight);
    flows::ReleaseAppState(state);
    const auto rows = controls.Rows();
    int wrong = std::abs(static_cast<int>(rows.size()) - user.songs);
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(user.songs); ++i) {
        const int song = static_cast<int>(i) + 1;
        if (rows[i][flows::AddressColumn] != AudioAddress(host, user.ShareId(song))
            || rows[i][flows::SerialColumn] != std::to_string(song))
            ++wrong;
    }
    return wrong;
}

int CollectOnce(const std::string& host, const SampleUser& user, int requestsInFlight)
{
    MemoryControls controls(user.uid, {});
    return CollectInto(controls, host, user, requestsInFlight);
}

/// The program's collection against curl's requests at inFlight; the medians.
bench::Medians CompareCollect(
    const std::string& host, const SampleUser& user, int inFlight, int rounds, int& wrongRows, int& curlStatus)
{
    CurlConfig config(std::string("collect-") + user.uid);
    AddCollectionRequests(config, host, user);
    return MedianOfInterleaved(
        rounds, [&] { return Seconds([&] { wrongRows += CollectOnce(host, user, inFlight); }); },
        [&] { return Seconds([&] { curlStatus |= std::system(config.Command(inFlight).c_str()); }); },
        "bench_network: collect " + std::string(user.uid) + " with " + std::to_string(inFlight) + " in flight");
}

int BenchCollect()
{
    const SampleService serviceProcess(std::string("--delay ") + CollectDelay);
    const std::string& host = serviceProcess.Host();
    int curlStatus = 0;
    int wrongRows = 0;
    const bench::Medians four = CompareCollect(host, Demo500, InFlight, CollectRounds, wrongRows, curlStatus);
    const bench::Medians eight = CompareCollect(host, Demo500, 8, CollectRounds, wrongRows, curlStatus);
    const bench::Medians sixteen = CompareCollect(host, Demo500, 16, CollectRounds, wrongRows, curlStatus);
    const double single = Seconds([&] { wrongRows += CollectOnce(host, Demo500, 1); });
    std::fprintf(stderr, "bench_network: collect one request at a time: %.2f s\n", single);
    if (curlStatus != 0 || wrongRows != 0) {
        std::fprintf(stderr, "bench_network: curl status %d, %d rows not as the sample service serves them\n",
            curlStatus, wrongRows);
        return 1;
    }
    std::printf("BENCH network_collect ratio=%.2f target=%.2f\n", four.Ratio(), CollectTargetRatio);
    std::printf("BENCH network_collect speedup=%.2f target=%.1f\n", single / four.ours, CollectTargetSpeedup);
    std::printf("BENCH jobs8_collect ratio=%.2f target=%.2f\n", eight.Ratio(), CollectTargetRatio);
    std::printf("BENCH jobs16_collect ratio=%.2f target=%.2f\n", sixteen.Ratio(), CollectTargetRatio);
    return 0;
}

/// Whether every song curl saved into peerFolder (named by share id) is in ours (named by
/// title, as listed in titles) with the same audio.
bool SameAudio(const fs::path& ours, const fs::path& peerFolder, const std::map<std::string, std::string>& titles)
{
    for (const auto& [shareId, title] : titles) {
        if (!bench::SameAudio(ours / (title + ".m4a"), peerFolder / (shareId + ".m4a"))) {
            std::fprintf(stderr, "bench_network: %s: the audio is not the one served\n", title.c_str());
            return false;
        }
    }
    return true;
}

/// The folder afresh.
void Fresh(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

/// A new empty folder under parent for one round, parent/1, parent/2, ...: the rounds' files
/// are removed together at the end rather than round by round. A file system without a journal
/// (ext4 so mounted) passes over the inodes freed in the last half minute when it makes a file,
/// so thousands of files removed just before a round would slow that round's file creation
/// several times over, more for whoever happens to get the crowded inode group; the figure
/// would tell of the benchmark's own clean-up rather than of either program.
fs::path NextRoundFolder(const fs::path& parent)
{
    for (int round = 1;; ++round) {
        const fs::path folder = parent / std::to_string(round);
        if (fs::create_directories(folder))
            return folder;
    }
}

/// A "Vm...:" figure of this process in KiB; -1 when /proc does not give it.
long StatusKib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

/// Starts the peak resident size afresh from the current one.
void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

int BenchDownload(const fs::path& work)
{
    const SampleService serviceProcess(std::string("--rate ") + DownloadRate);
    const std::string& host = serviceProcess.Host();
    const fs::path oursFolder = work / "ours";
    const fs::path curlFolder = work / "curl";
    CurlConfig config("download");
    std::map<std::string, std::string> titles;
    for (int n = 1; n <= DownloadSongCount; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", n);
        const std::string shareId = std::string("big") + number;
        titles[shareId] = std::string("大文件 ") + number;
        config.Add(AudioAddress(host, shareId), (curlFolder / (shareId + ".m4a")).string());
    }
    long peakGrowthKib = 0;
    const auto downloadOnce = [&](int requestsInFlight) {
        Fresh(oursFolder);
        MemoryControls controls(DownloadUid, oursFolder);
        for (const auto& [shareId, title] : titles) {
            const int row = controls.AppendSongRow();
            controls.SetSongCell(row, flows::TitleColumn, text::Utf8StringToText(title));
            controls.SetSongCell(row, flows::AddressColumn, AudioAddress(host, shareId));
        }
        const std::atomic<bool> cancel { false };
        ResetPeak();
        const long before = StatusKib("VmHWM");
        const double seconds = Seconds(
            [&] { flows::DownloadSongs(controls, oursFolder, cancel, service::StandardRetries(), requestsInFlight); });
        peakGrowthKib = std::max(peakGrowthKib, StatusKib("VmHWM") - before);
        return seconds;
    };
    int curlStatus = 0;
    const bench::Medians medians = MedianOfInterleaved(
        DownloadRounds, [&] { return downloadOnce(InFlight); },
        [&] {
            Fresh(curlFolder);
            return Seconds([&] { curlStatus |= std::system(config.Command(InFlight).c_str()); });
        },
        "bench_network: download demobig");
    const bool whole = curlStatus == 0 && SameAudio(oursFolder, curlFolder, titles);
    const long inFlightPeak = peakGrowthKib;
    peakGrowthKib = 0;
    const double single = downloadOnce(1);
    const bool singleWhole = whole && SameAudio(oursFolder, curlFolder, titles);
    std::fprintf(stderr,
        "bench_network: download one song at a time: %.2f s; peak memory growth %.1f MiB with %d in flight, %.1f MiB "
        "with one\n",
        single, static_cast<double>(inFlightPeak) / 1024, InFlight, static_cast<double>(peakGrowthKib) / 1024);
    fs::remove_all(oursFolder);
    fs::remove_all(curlFolder);
    if (!whole || !singleWhole) {
        std::fprintf(stderr, "bench_network: curl status %d; every song's audio as served: %s\n", curlStatus,
            whole && singleWhole ? "yes" : "no");
        return 1;
    }
    std::printf("BENCH network_download ratio=%.2f target=%.2f\n", medians.Ratio(), DownloadTargetRatio);
    std::printf("BENCH network_download speedup=%.2f target=%.1f\n", single / medians.ours, DownloadTargetSpeedup);
    return 0;
}

/// The lines of the service's request log so far, and the log emptied.
long TakeRequestCount(const fs::path& log)
{
    std::ifstream in(log);
    long lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    in.close();
    std::ofstream(log, std::ios::trunc).close();
    return lines;
}

/// The command line's whole run (lookup, collection, download) of the user into folder.
struct WholeRun {
    double seconds = 0;
    int status = -1;
    long requests = 0;
};

WholeRun RunWhole(const std::string& host, const SampleUser& user, const fs::path& folder, const fs::path& log)
{
    cli::RunOptions options;
    options.targets = { user.uid };
    options.folder = folder;
    options.quiet = true;
    cli::RunSetting setting;
    setting.host = host;
    setting.defaultFolder = folder;
    setting.output = cli::ConsoleControls::Output::Quiet;
    std::FILE* nothing = std::fopen("/dev/null", "w");
    setting.out = nothing;
    setting.err = nothing;
    std::atomic<bool> cancel { false };
    TakeRequestCount(log);
    WholeRun run;
    run.seconds = Seconds([&] { run.status = cli::RunCommandLine(options, setting, cancel); });
    run.requests = TakeRequestCount(log);
    std::fclose(nothing);
    return run;
}

/// A whole run into an empty folder, then the same run again; gives both.
std::pair<WholeRun, WholeRun> RunTwice(
    const std::string& host, const SampleUser& user, const fs::path& folder, const fs::path& log)
{
    Fresh(folder);
    const WholeRun first = RunWhole(host, user, folder, log);
    const WholeRun again = RunWhole(host, user, folder, log);
    std::fprintf(stderr,
        "bench_network: %s whole run %.2f s (%ld requests, status %d), again %.2f s (%ld requests, status %d)\n",
        user.uid, first.seconds, first.requests, first.status, again.seconds, again.requests, again.status);
    return { first, again };
}

int BenchSync(const fs::path& work)
{
    const fs::path log = work / "requests.log";
    const SampleService serviceProcess("--request-log " + log.string());
    const auto [first, again] = RunTwice(serviceProcess.Host(), Demo500, work / "sync", log);
    fs::remove_all(work / "sync");
    if (first.status != 0 || again.status != 0) {
        std::fprintf(stderr, "bench_network: a whole run of demo500 did not save every song\n");
        return 1;
    }
    std::printf("BENCH sync_rerun ratio=%.3f target=%.2f\n", again.seconds / first.seconds, SyncTargetRatio);
    std::printf("BENCH rerun_500_requests requests=%ld target=%d\n", again.requests, Rerun500RequestTarget);
    return 0;
}

int BenchScale(const fs::path& work)
{
    const fs::path log = work / "requests.log";
    const SampleService serviceProcess("--request-log " + log.string());
    const std::string& host = serviceProcess.Host();
    int curlStatus = 0;
    int wrongRows = 0;
    const bench::Medians collect = CompareCollect(host, Demo5000, InFlight, ScaleRounds, wrongRows, curlStatus);

    MemoryControls listed(Demo5000.uid, {});
    wrongRows += CollectInto(listed, host, Demo5000, InFlight);
    const fs::path oursRounds = work / "ours";
    const fs::path curlRounds = work / "curl";
    Fresh(oursRounds);
    Fresh(curlRounds);
    // curl writes into the folder it starts in: each round's own.
    CurlConfig config("download-5000");
    for (int song = 1; song <= Demo5000.songs; ++song)
        config.Add(AudioAddress(host, Demo5000.ShareId(song)), Demo5000.ShareId(song) + ".m4a");
    int notSaved = 0;
    const bench::Medians download = MedianOfInterleaved(
        ScaleRounds,
        [&] {
            const fs::path oursFolder = NextRoundFolder(oursRounds);
            MemoryControls controls(Demo5000.uid, oursFolder);
            for (const auto& row : listed.Rows()) {
                const int at = controls.AppendSongRow();
                for (int column = flows::SerialColumn; column <= flows::StatusColumn; ++column)
                    controls.SetSongCell(at, column, row[column]);
            }
            const std::atomic<bool> cancel { false };
            const double seconds = Seconds(
                [&] { flows::DownloadSongs(controls, oursFolder, cancel, service::StandardRetries(), InFlight); });
            const text::Text done = text::Utf8StringToText(flows::DownloadDoneStatusUtf8);
            for (const auto& row : controls.Rows())
                notSaved += row[flows::StatusColumn] == done ? 0 : 1;
            return seconds;
        },
        [&] {
            const std::string inFolder = "cd '" + NextRoundFolder(curlRounds).string() + "' && ";
            return Seconds([&] { curlStatus |= std::system((inFolder + config.Command(InFlight)).c_str()); });
        },
        "bench_network: download demo5000");
    fs::remove_all(oursRounds);
    fs::remove_all(curlRounds);

    const auto [first, again] = RunTwice(host, Demo5000, work / "rerun", log);
    fs::remove_all(work / "rerun");
    if (curlStatus != 0 || wrongRows != 0 || notSaved != 0 || first.status != 0 || again.status != 0) {
        std::fprintf(stderr,
            "bench_network: curl status %d, %d rows not as served, %d songs not saved, whole runs' statuses %d and "
            "%d\n",
            curlStatus, wrongRows, notSaved, first.status, again.status);
        return 1;
    }
    std::printf("BENCH collect_5000 ratio=%.2f target=%.2f\n", collect.Ratio(), ScaleTargetRatio);
    std::printf("BENCH download_5000 ratio=%.2f target=%.2f\n", download.Ratio(), ScaleTargetRatio);
    std::printf("BENCH rerun_5000_requests requests=%ld target=%d\n", again.requests, Rerun5000RequestTarget);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // A server that cannot start (a missing tool, no free port) ends the run with its reason
    // rather than with an uncaught exception.
    try {
        if (mode == "collect" && argc == 2)
            return BenchCollect();
        if (mode == "download" && argc == 3)
            return BenchDownload(fs::absolute(argv[2]));
        if (mode == "sync" && argc == 3)
            return BenchSync(fs::absolute(argv[2]));
        if (mode == "scale" && argc == 3)
            return BenchScale(fs::absolute(argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_network: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_network collect | bench_network download|sync|scale <empty folder>\n");
    return 2;
}
