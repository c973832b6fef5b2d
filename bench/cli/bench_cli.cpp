// SPDX-License-Identifier: MIT
// Two figures of the command line.
//
// --limit-rate: transfers from the loopback test server under one shared cap, one at a time
// and four side by side; the figure is how far the bytes per second they got together lie
// from the cap (within 10 % is the promise).
//
// The terminal's progress line: a list of 20,000 songs taken through a whole download's
// statuses (downloading with its share, then done) with the bar drawn to /dev/null; the
// figures are the CPU time that costs and the CPU time of one redraw with the whole list in
// place. The bar keeps running counters, so a redraw does not grow with the list.

#include "bench/bench_timing.h"
#include "cli/console_controls.h"
#include "flows/song_download_run.h"
#include "http/run_settings.h"
#include "http/transport.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t Cap = 512 * 1024;
constexpr std::size_t SongBytes = 2 * 1024 * 1024;
constexpr double TargetDeviation = 0.1;
constexpr int Songs = 20000;
constexpr double TargetBarSeconds = 1.0;
// One redraw of the bar, whatever the list's length.
constexpr double TargetRedrawMicroseconds = 100;

// Bytes per second that transfers side by side got together under the cap.
double CappedRate(int transfers)
{
    auto& server = test_support::TestServer::Instance();
    http::RunSettings settings;
    settings.rateCap = std::make_shared<http::RateCap>(Cap);
    const http::RunSettingsScope scope(std::move(settings));
    std::vector<std::thread> threads;
    std::atomic<std::int64_t> received { 0 };
    const double seconds = bench::Seconds([&] {
        for (int i = 0; i < transfers; ++i) {
            threads.emplace_back([&, i] {
                http::TransportRequest request;
                request.url = server.HttpUrl("/bench/cli/song" + std::to_string(i));
                request.bodySink = [&](std::string_view bytes) {
                    received += static_cast<std::int64_t>(bytes.size());
                    return true;
                };
                http::Perform(request);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    });
    return static_cast<double>(received.load()) / seconds;
}

struct BarCost {
    double wholeRun = 0;
    double perDraw = 0;
};

// A run as long as a real one redraws the bar ten times a second: 18,000 times in half an hour.
constexpr int Redraws = 2000;

BarCost BarCpuSeconds()
{
    BarCost cost;
    std::FILE* sink = std::fopen("/dev/null", "w");
    const double before = bench::CpuSeconds(RUSAGE_SELF);
    {
        cli::ConsoleControls controls("u", {}, cli::ConsoleControls::Output::Bar, sink, sink);
        controls.SetReceivedBytes(std::make_shared<std::atomic<std::int64_t>>(0));
        for (int row = 0; row < Songs; ++row) {
            controls.AppendSongRow();
            controls.SetSongCell(row, flows::TitleColumn, "song " + std::to_string(row));
            controls.SetSongCell(row, flows::AddressColumn, "https://media.example.test/" + std::to_string(row) + ".m4a");
            controls.SetSongCell(row, flows::StatusColumn, text::Utf8StringToText(flows::WaitingStatusUtf8));
        }
        controls.BeginDownload();
        const text::Text downloading = text::Utf8StringToText(flows::DownloadingStatusUtf8);
        const text::Text done = text::Utf8StringToText(flows::DownloadDoneStatusUtf8);
        for (int row = 0; row < Songs; ++row) {
            for (int share = 0; share <= 100; share += 25)
                controls.SetSongCell(row, flows::StatusColumn, downloading + " " + std::to_string(share) + "%");
            controls.SetSongCell(row, flows::StatusColumn, done);
        }
        controls.EndPhase();
        cost.wholeRun = bench::CpuSeconds(RUSAGE_SELF) - before;
        // Each new phase draws at once: redraws of the whole list's counts.
        const double drawsBefore = bench::CpuSeconds(RUSAGE_SELF);
        for (int i = 0; i < Redraws; ++i)
            controls.BeginDownload();
        cost.perDraw = (bench::CpuSeconds(RUSAGE_SELF) - drawsBefore) / Redraws;
    }
    std::fclose(sink);
    return cost;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    auto& server = test_support::TestServer::Instance();
    for (int i = 0; i < 4; ++i)
        server.Script("/bench/cli/song" + std::to_string(i), test_support::Reply { .body = std::string(SongBytes, 's') });
    int status = 0;
    for (const int transfers : { 1, 4 }) {
        const double rate = CappedRate(transfers);
        const double deviation = std::abs(rate / static_cast<double>(Cap) - 1);
        std::printf("BENCH cli_limit_rate_%d_transfers deviation=%.3f target=%.1f\n", transfers, deviation, TargetDeviation);
        status |= deviation <= TargetDeviation ? 0 : 1;
    }
    const BarCost bar = BarCpuSeconds();
    std::printf("BENCH cli_bar_%d_songs cpu_seconds=%.3f target=%.0f\n", Songs, bar.wholeRun, TargetBarSeconds);
    std::printf("BENCH cli_bar_redraw_%d_songs cpu_microseconds=%.1f target=%.0f\n", Songs, bar.perDraw * 1e6,
        TargetRedrawMicroseconds);
    status |= bar.wholeRun <= TargetBarSeconds && bar.perDraw * 1e6 <= TargetRedrawMicroseconds ? 0 : 1;
    return status;
}
