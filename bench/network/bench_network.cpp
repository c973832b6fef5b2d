// SPDX-License-Identifier: MIT
// The collection and the download on a network where every answer takes time or every
// connection is capped, through the program's own worker routines (flows::CollectSongs and
// flows::DownloadSongs) against curl making the same requests with the same number in flight
// (`curl -Z --parallel-max N`), both from the bundled sample service on loopback, in the same
// run. The program also runs with one request at a time, for its speed-up.
//
//   bench_network collect             demo500 (550 requests) with every answer 50 ms late
//   bench_network download <folder>   demobig's 40 songs of 4 MiB at 2 MiB/s per connection
//
// Each prints its figures as BENCH lines; the round-by-round figures go to standard error.

#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "bench/bench_timing.h"
#include "service/homepage.h"
#include "service/request_pool.h"
#include "tests/support/memory_controls.h"
#include "tests/support/sample_service.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bench::Seconds;

constexpr int InFlight = service::RequestsInFlight;

// The collection: the sample service's 500-song user, every answer 50 ms late.
constexpr char CollectUid[] = "demo500";
constexpr int CollectSongTotal = 500;
constexpr int CollectPageCount = CollectSongTotal / service::SongsPerPage;
constexpr char CollectDelay[] = "0.05";
constexpr double CollectTargetRatio = 1.15;
constexpr double CollectTargetSpeedup = 3.5;
// The program and curl take turns, the one that goes first changing every round, and each
// one's fastest round counts. A round takes some seconds of mostly waiting, so a few suffice;
// the run of one request at a time takes half a minute and is made once.
constexpr int CollectRounds = 3;

// The download: 40 songs of 4 MiB, each connection capped at 2 MiB/s.
constexpr char DownloadUid[] = "demobig";
constexpr int DownloadSongCount = 40;
constexpr std::uintmax_t DownloadSongBytes = 4 * 1024 * 1024;
constexpr char DownloadRate[] = "2097152";
constexpr double DownloadTargetRatio = 1.15;
constexpr double DownloadTargetSpeedup = 3.5;
// One round each: a round is bound by the cap (20 s in flight, 80 s one at a time), not by
// the machine's load.
constexpr int DownloadRounds = 1;
// Second downloads of a folder that holds every song are quick; the best of a few is kept.
constexpr int SyncRounds = 3;

using test_support::MemoryControls;

/// The sample service of this source tree.
class SampleService : public test_support::SampleService {
public:
    explicit SampleService(const std::string& options = "")
        : test_support::SampleService(SAMPLE_SERVICE, options)
    {
    }
};

/// A curl config file for the run, removed at the end.
class CurlConfig {
public:
    explicit CurlConfig(const std::string& name)
        : path_("/tmp/songsaver-bench-network-" + std::to_string(getpid()) + "-" + name + ".curl")
        , out_(path_)
    {
        out_ << "insecure\nsilent\nshow-error\nhttp1.1\n";
    }
    ~CurlConfig() { std::remove(path_.c_str()); }
    void Add(const std::string& url, const std::string& output)
    {
        out_ << "url = \"" << url << "\"\noutput = \"" << output << "\"\n";
        out_.flush();
    }
    /// curl with up to InFlight transfers at once. In parallel mode this curl draws its
    /// progress meter on standard error whatever the options say, so standard error goes
    /// nowhere; its exit status and the files tell whether it did its work.
    std::string Command() const
    {
        return "curl -Z --parallel-max " + std::to_string(InFlight) + " -K " + path_ + " 2> /dev/null";
    }

private:
    std::string path_;
    std::ofstream out_;
};

std::string ShareId(int song)
{
    char id[16];
    std::snprintf(id, sizeof id, "d500s%03d", song);
    return id;
}

/// One collection of demo500 as the collect button runs it after a lookup; gives the number of
/// rows that are not what the sample service serves, in list order.
int CollectOnce(const std::string& host, int requestsInFlight)
{
    flows::AppState state;
    state.songTotal = CollectSongTotal;
    state.pageCursor = 1;
    state.pageCount = CollectPageCount;
    MemoryControls controls(CollectUid, {});
    const std::atomic<bool> cancel { false };
    flows::CollectSongs(state, controls, host, cancel, service::StandardRetries(), requestsInFlight);
    flows::ReleaseAppState(state);
    const auto rows = controls.Rows();
    int wrong = std::abs(static_cast<int>(rows.size()) - CollectSongTotal);
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(CollectSongTotal); ++i) {
        const int song = static_cast<int>(i) + 1;
        const std::string address = "https://" + host + "/audio/" + ShareId(song) + ".m4a";
        if (rows[i][flows::AddressColumn] != address || rows[i][flows::SerialColumn] != std::to_string(song))
            ++wrong;
    }
    return wrong;
}

int BenchCollect()
{
    const SampleService serviceProcess(std::string("--delay ") + CollectDelay);
    const std::string& host = serviceProcess.Host();
    CurlConfig config("collect");
    for (int page = 1; page <= CollectPageCount; ++page) {
        config.Add(service::HomepageUrl(host, CollectUid, page), "/dev/null");
        for (int i = 1; i <= service::SongsPerPage; ++i)
            config.Add(service::PlayPageUrl(host, ShareId((page - 1) * service::SongsPerPage + i)), "/dev/null");
    }
    int curlStatus = 0;
    int wrongRows = 0;
    double oursBest = 0;
    double curlBest = 0;
    for (int round = 0; round < CollectRounds; ++round) {
        double ours = 0;
        double curl = 0;
        const auto runOurs = [&] { ours = Seconds([&] { wrongRows += CollectOnce(host, InFlight); }); };
        const auto runCurl = [&] { curl = Seconds([&] { curlStatus |= std::system(config.Command().c_str()); }); };
        if (round % 2 == 0) {
            runOurs();
            runCurl();
        } else {
            runCurl();
            runOurs();
        }
        std::fprintf(stderr, "bench_network: collect round %d: ours %.2f s, curl %.2f s (%d in flight)\n", round + 1,
            ours, curl, InFlight);
        oursBest = round == 0 ? ours : std::min(oursBest, ours);
        curlBest = round == 0 ? curl : std::min(curlBest, curl);
    }
    const double single = Seconds([&] { wrongRows += CollectOnce(host, 1); });
    std::fprintf(stderr, "bench_network: collect one request at a time: %.2f s\n", single);
    if (curlStatus != 0 || wrongRows != 0) {
        std::fprintf(stderr, "bench_network: curl status %d, %d rows not as the sample service serves them\n",
            curlStatus, wrongRows);
        return 1;
    }
    std::printf("BENCH network_collect ratio=%.2f target=%.2f\n", oursBest / curlBest, CollectTargetRatio);
    std::printf("BENCH network_collect speedup=%.2f target=%.1f\n", single / oursBest, CollectTargetSpeedup);
    return 0;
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

/// Whether the folder holds the 40 songs, each whole.
bool AllSongsIn(const fs::path& folder)
{
    int whole = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        whole += entry.is_regular_file() && entry.file_size() == DownloadSongBytes ? 1 : 0;
    return whole == DownloadSongCount;
}

struct DownloadRound {
    double seconds = 0;
    /// How far the peak resident size rose over the footprint before the run.
    long peakGrowthKib = 0;
    bool whole = false;
};

DownloadRound DownloadOnce(const std::string& host, const fs::path& folder, int requestsInFlight)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    MemoryControls controls(DownloadUid, folder);
    for (int n = 1; n <= DownloadSongCount; ++n) {
        const int row = controls.AppendSongRow();
        char number[8];
        std::snprintf(number, sizeof number, "%02d", n);
        controls.SetSongCell(row, flows::TitleColumn, text::Utf8StringToText(std::string("大文件 ") + number));
        controls.SetSongCell(row, flows::AddressColumn, "https://" + host + "/audio/big" + number + ".m4a");
    }
    const std::atomic<bool> cancel { false };
    ResetPeak();
    const long before = StatusKib("VmHWM");
    DownloadRound round;
    round.seconds
        = Seconds([&] { flows::DownloadSongs(controls, folder, cancel, service::StandardRetries(), requestsInFlight); });
    round.peakGrowthKib = StatusKib("VmHWM") - before;
    round.whole = AllSongsIn(folder);
    return round;
}

int BenchDownload(const fs::path& work)
{
    const SampleService serviceProcess(std::string("--rate ") + DownloadRate);
    const std::string& host = serviceProcess.Host();
    const fs::path oursFolder = work / "ours";
    const fs::path curlFolder = work / "curl";
    CurlConfig config("download");
    for (int n = 1; n <= DownloadSongCount; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", n);
        config.Add("https://" + host + "/audio/big" + number + ".m4a",
            (curlFolder / ("big" + std::string(number) + ".m4a")).string());
    }
    bool whole = true;
    int curlStatus = 0;
    double oursBest = 0;
    double curlBest = 0;
    long peakGrowthKib = 0;
    for (int round = 0; round < DownloadRounds; ++round) {
        const DownloadRound ours = DownloadOnce(host, oursFolder, InFlight);
        fs::remove_all(curlFolder);
        fs::create_directories(curlFolder);
        const double curl = Seconds([&] { curlStatus |= std::system(config.Command().c_str()); });
        whole = whole && ours.whole && AllSongsIn(curlFolder);
        std::fprintf(stderr, "bench_network: download round %d: ours %.2f s, curl %.2f s (%d in flight)\n", round + 1,
            ours.seconds, curl, InFlight);
        oursBest = round == 0 ? ours.seconds : std::min(oursBest, ours.seconds);
        curlBest = round == 0 ? curl : std::min(curlBest, curl);
        peakGrowthKib = std::max(peakGrowthKib, ours.peakGrowthKib);
    }
    const DownloadRound single = DownloadOnce(host, oursFolder, 1);
    whole = whole && single.whole;
    std::fprintf(stderr,
        "bench_network: download one song at a time: %.2f s; peak memory growth %.1f MiB with %d in flight, %.1f MiB "
        "with one\n",
        single.seconds, static_cast<double>(peakGrowthKib) / 1024, InFlight,
        static_cast<double>(single.peakGrowthKib) / 1024);
    fs::remove_all(oursFolder);
    fs::remove_all(curlFolder);
    if (curlStatus != 0 || !whole) {
        std::fprintf(stderr, "bench_network: curl status %d; every song whole: %s\n", curlStatus, whole ? "yes" : "no");
        return 1;
    }
    std::printf("BENCH network_download ratio=%.2f target=%.2f\n", oursBest / curlBest, DownloadTargetRatio);
    std::printf("BENCH network_download speedup=%.2f target=%.1f\n", single.seconds / oursBest, DownloadTargetSpeedup);
    return 0;
}

/// The target of sync_rerun: a second download of a folder that holds every song costs at most
/// this share of the first, since it reads the index and checks each file's size, never its
/// contents, and makes no request.
constexpr double SyncTargetRatio = 0.05;

/// Fills the list with demo500 as a collection does: rows with their songs' keys.
void CollectDemo500(const std::string& host, MemoryControls& controls)
{
    flows::AppState state;
    state.songTotal = CollectSongTotal;
    state.pageCursor = 1;
    state.pageCount = CollectPageCount;
    const std::atomic<bool> cancel { false };
    flows::CollectSongs(state, controls, host, cancel, service::StandardRetries(), InFlight);
    flows::ReleaseAppState(state);
}

/// Every row of the list shows the status.
bool AllRowsShow(MemoryControls& controls, const char* statusUtf8)
{
    const text::Text status = text::Utf8StringToText(statusUtf8);
    for (const auto& row : controls.Rows()) {
        if (row[flows::StatusColumn] != status)
            return false;
    }
    return true;
}

int BenchSync(const fs::path& work)
{
    const SampleService serviceProcess("");
    const std::string& host = serviceProcess.Host();
    const fs::path folder = work / "sync";
    fs::remove_all(folder);
    fs::create_directories(folder);
    MemoryControls controls(CollectUid, folder);
    CollectDemo500(host, controls);
    if (controls.SongRowCount() != CollectSongTotal) {
        std::fprintf(stderr, "bench_network: the collection listed %d songs\n", controls.SongRowCount());
        return 1;
    }
    const std::atomic<bool> cancel { false };
    const double first = Seconds([&] { flows::DownloadSongs(controls, folder, cancel); });
    const bool firstWhole = AllRowsShow(controls, flows::DownloadDoneStatusUtf8);
    double again = 0;
    for (int round = 0; round < SyncRounds; ++round) {
        const double seconds = Seconds([&] { flows::DownloadSongs(controls, folder, cancel); });
        again = round == 0 ? seconds : std::min(again, seconds);
    }
    const bool allSkipped = AllRowsShow(controls, flows::AlreadySavedStatusUtf8);
    std::fprintf(
        stderr, "bench_network: sync first download %.2f s, again (best of %d) %.3f s\n", first, SyncRounds, again);
    fs::remove_all(folder);
    if (!firstWhole || !allSkipped) {
        std::fprintf(stderr, "bench_network: every song saved first: %s; every song skipped again: %s\n",
            firstWhole ? "yes" : "no", allSkipped ? "yes" : "no");
        return 1;
    }
    std::printf("BENCH sync_rerun ratio=%.3f target=%.2f\n", again / first, SyncTargetRatio);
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
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_network: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
        "usage: bench_network collect | bench_network download <empty folder> | bench_network sync <empty folder>\n");
    return 2;
}
