#include "app/song_download_run.h"

#include "service/download_folder.h"
#include "service/song_download.h"
#include "service/song_files.h"
#include "text/code_page.h"

#include <chrono>
#include <string>
#include <system_error>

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
    const service::RetryPolicy& retries)
{
    EnsureDownloadFolder(controls, defaultFolder);
    const int rowCount = controls.SongRowCount();
    const text::Text done = text::Utf8StringToText(DownloadDoneStatusUtf8);
    const text::Text failed = text::Utf8StringToText(DownloadFailedStatusUtf8);
    const text::Text waiting = text::Utf8StringToText(WaitingStatusUtf8);
    service::SongFileNamer namer;
    // The folder is read and opened once: every song of the run goes into the folder it named
    // at the start, even when that folder is renamed or replaced by a link meanwhile. One that
    // cannot be created or opened fails every row.
    service::DownloadFolder folder;
    if (folder.Open(controls.FolderPath()) && folder.PartKind() == service::PartFileKind::Named)
        folder.RemoveStalePartFiles(service::StalePartFileAge);
    // One budget for the run: a service that fails every song costs one try per song soon.
    service::RetryBudget budget;
    const service::RetryPolicy runRetries = service::WithBudget(retries, budget);
    for (int row = 0; row < rowCount && !cancel.load(); ++row) {
        RowProgress progress(controls, row);
        service::SongDownloadRequest request;
        request.url = controls.SongCell(row, AddressColumn);
        request.fileName = namer.NameFor(controls.SongCell(row, TitleColumn));
        request.openFolder = &folder;
        request.cancel = &cancel;
        request.retries = &runRetries;
        request.progress = [&progress](std::int64_t received, std::int64_t total) { progress.Show(received, total); };
        progress.Show(0, 0);
        const service::SongDownloadResult result = service::DownloadSong(request);
        if (result.failure == service::DownloadFailure::Cancelled) {
            // Stopped: the song is as far as it was before this run, so its row says so.
            controls.SetSongCell(row, StatusColumn, waiting);
            return;
        }
        controls.SetSongCell(row, StatusColumn, result.ok() ? done : failed);
        controls.ScrollSongRowIntoView(row);
    }
}

} // namespace app
