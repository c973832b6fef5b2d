#include "app/song_download_run.h"

#include "service/download_folder.h"
#include "service/song_download.h"
#include "service/song_files.h"
#include "text/code_page.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace app {
namespace {

// A row's progress is shown at most this often: each update is a call into the
// user-interface thread, and a person cannot read faster.
constexpr std::chrono::milliseconds ProgressInterval { 250 };

/// Shows a row's progress, at most once per interval and only when the percentage moved.
class RowProgress {
public:
    RowProgress(ControlOps& controls, int row)
        : controls_(controls)
        , row_(row)
    {
    }

    void Show(std::int64_t received, std::int64_t total)
    {
        const auto now = std::chrono::steady_clock::now();
        const int percent = total > 0 ? static_cast<int>(received * 100 / total) : -1;
        if (percent == lastPercent_ || now - lastShown_ < ProgressInterval)
            return;
        lastPercent_ = percent;
        lastShown_ = now;
        std::string status = text::Utf8StringToText(DownloadingStatusUtf8);
        if (percent >= 0)
            status += " " + std::to_string(percent) + "%";
        controls_.SetSongCell(row_, StatusColumn, status);
    }

private:
    ControlOps& controls_;
    int row_;
    int lastPercent_ = -2;
    std::chrono::steady_clock::time_point lastShown_ {};
};

} // namespace

void EnsureDownloadFolder(ControlOps& controls, const std::filesystem::path& defaultFolder)
{
    if (!controls.FolderPath().empty())
        return;
    std::error_code error;
    std::filesystem::create_directory(defaultFolder, error);
    controls.SetFolderPath(defaultFolder);
}

void DownloadSongs(ControlOps& controls, const std::filesystem::path& defaultFolder, const std::atomic<bool>& cancel,
    const service::RetryPolicy& retries, int requestsInFlight)
{
    EnsureDownloadFolder(controls, defaultFolder);
    const int rowCount = controls.SongRowCount();
    if (rowCount <= 0)
        return;
    const text::Text done = text::Utf8StringToText(DownloadDoneStatusUtf8);
    const text::Text failed = text::Utf8StringToText(DownloadFailedStatusUtf8);
    // The folder is read and opened once: every song of the run goes into the folder it named
    // at the start, even when that folder is renamed or replaced by a link meanwhile. One that
    // cannot be created or opened fails every row.
    service::DownloadFolder folder;
    if (folder.Open(controls.FolderPath()) && folder.PartKind() == service::PartFileKind::Named)
        folder.RemoveStalePartFiles(service::StalePartFileAge);
    // One budget for the run: a service that fails every song costs one try per song soon.
    service::RetryBudget budget;
    const service::RetryPolicy runRetries = service::WithBudget(retries, budget);

    struct Finished {
        int row = 0;
        service::SongDownloadResult result;
    };
    service::ResultQueue<Finished> finished;
    // Each row's address and file name are settled here, in row order, before any song
    // starts: equal titles get the same names whichever song ends first.
    struct RowJob {
        int row = 0;
        service::SongDownloadRequest request;
        service::RetryTurn turn;
    };
    service::SongFileNamer namer;
    std::vector<std::shared_ptr<RowJob>> jobs;
    for (int row = 0; row < rowCount && !cancel.load(); ++row) {
        auto job = std::make_shared<RowJob>();
        job->row = row;
        job->request.url = controls.SongCell(row, AddressColumn);
        job->request.fileName = namer.NameFor(controls.SongCell(row, TitleColumn));
        job->request.openFolder = &folder;
        job->request.cancel = &cancel;
        job->turn = budget.TakeTurn();
        jobs.push_back(std::move(job));
    }
    if (cancel.load())
        return;

    const text::Text waiting = text::Utf8StringToText(WaitingStatusUtf8);
    const auto show = [&](const Finished& song) {
        if (song.result.failure == service::DownloadFailure::Cancelled) {
            // Stopped: the song is as far as it was before this run, so its row says so.
            controls.SetSongCell(song.row, StatusColumn, waiting);
            return;
        }
        controls.SetSongCell(song.row, StatusColumn, song.result.ok() ? done : failed);
        controls.ScrollSongRowIntoView(song.row);
    };
    std::vector<Finished> arrived;
    {
        service::RequestPool pool(std::min(requestsInFlight, rowCount));
        for (std::shared_ptr<RowJob>& job : jobs) {
            pool.Post([job = std::move(job), &controls, &runRetries, &finished](int) {
                RowProgress progress(controls, job->row);
                const service::RetryPolicy rowRetries = service::WithTurn(runRetries, job->turn);
                job->request.retries = &rowRetries;
                job->request.progress
                    = [&progress](std::int64_t received, std::int64_t total) { progress.Show(received, total); };
                progress.Show(0, 0);
                finished.Push({ job->row, service::DownloadSong(job->request) });
            });
        }
        for (int ended = 0; ended < rowCount;) {
            if (!finished.WaitTake(arrived, cancel))
                break;
            for (const Finished& song : arrived)
                show(song);
            ended += static_cast<int>(arrived.size());
            arrived.clear();
        }
    }
    // Stopped: the pool has dropped the songs not begun and waited for the others. Those that
    // ended whole meanwhile say so; those cut short are waiting again.
    finished.TakeReady(arrived);
    for (const Finished& song : arrived)
        show(song);
}

} // namespace app
