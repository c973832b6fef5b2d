// SPDX-License-Identifier: MIT
// A download run's figures for its progress bar, from songs of known sizes served by the real
// loopback server: songs ended of the run's songs, and bytes received of the bytes expected.
#include "flows/control_ops.h"
#include "flows/song_download_run.h"
#include "tests/support/memory_controls.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::TestServer;

/// Keeps every progress report, in order, from whichever thread it came.
class ProgressControls : public test_support::MemoryControls {
public:
    using test_support::MemoryControls::MemoryControls;

    void ShowRunProgress(const flows::RunProgress& progress) override
    {
        const std::lock_guard lock(mutex_);
        reports_.push_back(progress);
    }

    std::vector<flows::RunProgress> Reports()
    {
        const std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<flows::RunProgress> reports_;
};

TEST(RunProgress, ReportsSongsAndBytesOfARunWithKnownSizes)
{
    const fs::path folder = fs::temp_directory_path() / ("runprogress-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto& server = TestServer::Instance();
    ProgressControls controls(text::Utf8StringToText("uid-progress"), folder);
    // Three songs of known sizes, and a row whose play page was unreadable: it counts as a
    // song of the run that ends without bytes.
    const std::vector<std::size_t> sizes = { 150'000, 40'000, 310'000 };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string target = "/progress/song" + std::to_string(i) + ".m4a";
        server.Script(target, { .body = std::string(sizes[i], static_cast<char>('a' + i)) });
        const int row = controls.AppendSongRow();
        controls.SetSongCell(row, flows::TitleColumn, "song " + std::to_string(i));
        controls.SetSongCell(row, flows::AddressColumn, server.HttpsUrl(target));
        controls.SetSongCell(row, flows::StatusColumn, text::Utf8StringToText(flows::WaitingStatusUtf8));
        controls.SetSongKey(row, { "progress" + std::to_string(i), "uid-progress" });
    }
    const int unread = controls.AppendSongRow();
    controls.SetSongCell(unread, flows::TitleColumn, "unread");
    controls.SetSongCell(unread, flows::StatusColumn, text::Utf8StringToText("解析失败：页面里没有歌曲地址"));

    std::atomic<bool> cancel { false };
    flows::DownloadSongs(controls, folder, cancel);
    const std::vector<flows::RunProgress> reports = controls.Reports();
    fs::remove_all(folder);

    ASSERT_GE(reports.size(), 2u);
    const std::int64_t allBytes = 150'000 + 40'000 + 310'000;
    // The first report: nothing received, the passed-by row ended already.
    EXPECT_EQ(reports.front().done, 1);
    EXPECT_EQ(reports.front().total, 4);
    EXPECT_EQ(reports.front().bytesDone, 0);
    // The last: every song ended, every byte received of exactly the bytes announced.
    EXPECT_EQ(reports.back(), (flows::RunProgress { .done = 4, .total = 4, .bytesDone = allBytes, .bytesTotal = allBytes, .ended = true }));
    // In between the figures only grow, and never pass their totals.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(reports[i].done, reports[i - 1].done);
        EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone);
        EXPECT_LE(reports[i].done, reports[i].total);
        if (reports[i].bytesTotal > 0) {
            EXPECT_LE(reports[i].bytesDone, reports[i].bytesTotal);
        }
        EXPECT_EQ(reports[i].ended, i + 1 == reports.size());
    }
}

} // namespace
