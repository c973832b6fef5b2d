// SPDX-License-Identifier: MIT
#include "flows/song_download_run.h"

#include "library/download_folder.h"
#include "library/folder_check.h"
#include "library/part_file.h"
#include "library/song_download.h"
#include "library/song_placer.h"
#include "library/song_tags.h"
#include "service/homepage.h"
#include "text/code_page.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <system_error>
#include <vector>

namespace flows {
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

/// The whole run's progress from its songs' transfers, which report from several threads:
/// shown at most once per interval while bytes arrive, at once when a song ends.
class RunMeter {
public:
    RunMeter(ControlOps& controls, int songsToFetch)
        : controls_(controls)
        , songsToFetch_(songsToFetch)
    {
    }

    void Received(int row, std::int64_t received, std::int64_t total)
    {
        std::lock_guard lock(mutex_);
        // Running sums: a run of many songs would otherwise add up every song each time.
        Transfer& transfer = transfers_[row];
        Forget(transfer);
        transfer = { received, total };
        received_ += received;
        if (total > 0) {
            announced_ += total;
            ++sized_;
        } else {
            announced_ += received;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown_ < ProgressInterval)
            return;
        lastShown_ = now;
        ShowLocked();
    }

    void Counted(const RunCounts& counts, bool ended = false)
    {
        std::lock_guard lock(mutex_);
        progress_.done = counts.Ended();
        progress_.total = counts.rows;
        progress_.ended = ended;
        lastShown_ = std::chrono::steady_clock::now();
        ShowLocked();
    }

private:
    void ShowLocked()
    {
        const int notBegun = std::max(0, songsToFetch_ - static_cast<int>(transfers_.size()));
        progress_.bytesDone = received_;
        progress_.bytesTotal
            = sized_ > 0 ? announced_ + announced_ / static_cast<int>(transfers_.size()) * notBegun : 0;
        controls_.ShowRunProgress(progress_);
    }

    struct Transfer {
        std::int64_t received = 0;
        std::int64_t total = 0;
    };

    /// Takes a transfer's last report out of the sums.
    void Forget(const Transfer& transfer)
    {
        received_ -= transfer.received;
        if (transfer.total > 0) {
            announced_ -= transfer.total;
            --sized_;
        } else {
            announced_ -= transfer.received;
        }
    }

    ControlOps& controls_;
    const int songsToFetch_;
    std::mutex mutex_;
    std::map<int, Transfer> transfers_;
    std::int64_t received_ = 0;
    std::int64_t announced_ = 0;
    int sized_ = 0;
    RunProgress progress_;
    std::chrono::steady_clock::time_point lastShown_ {};
};

/// One row of a run that has to be fetched.
struct RowJob {
    int row = 0;
    library::SongToSave song;
    std::string fileName;
    library::SongDownloadRequest request;
    service::RetryTurn turn;
    /// The song as it arrived, until it is placed, and the hash of its body.
    library::PartFile file;
    std::string bodySha256;
    /// How the song ended at its placing; set by the thread that placed it.
    library::PlaceResult placed = library::PlaceResult::Failed;
};

/// The tags of a row's song: its title, the singer the run knows for its UID, and its play page.
library::SongTags TagsFor(const SongKey& key, const text::Text& title, const SongTagSources& tagSources)
{
    library::SongTags tags;
    // The tag keeps the title as the service sent it; the list's cleaned one names the file.
    tags.title = text::TextToUtf8(text::MakeText(key.sentTitle.empty() ? title : key.sentTitle));
    if (!key.shareId.empty() && !tagSources.host.empty())
        tags.comment = text::TextToUtf8(service::PlayPageUrl(tagSources.host, key.shareId));
    if (tagSources.owners == nullptr)
        return tags;
    if (const std::optional<SongOwner> owner = tagSources.owners->Find(key.uid)) {
        tags.artist = text::TextToUtf8(text::MakeText(owner->nickname));
        const std::string_view avatar(reinterpret_cast<const char*>(owner->avatar.data()), owner->avatar.size());
        if (library::SniffCover(avatar) != library::CoverKind::None)
            tags.cover = std::string(avatar);
    }
    return tags;
}

/// Why a song was not saved: a few words for its status cell, the whole for its tip.
struct FailureReason {
    std::string brief;
    std::string whole;
};

FailureReason ReasonOf(const library::SongDownloadResult& result, library::PlaceResult placed)
{
    if (result.ok())
        return placed == library::PlaceResult::Failed ? FailureReason { "无法写入文件", "无法写入文件" } : FailureReason {};
    FailureReason reason;
    reason.brief = library::FailureReasonUtf8(result);
    // Audio the service handed out over plain http may have been changed on the way; a user
    // looking at why it failed should see that too.
    if (result.plainHttp)
        reason.brief += "（经不加密的 http）";
    reason.whole = result.detail.empty() ? reason.brief : reason.brief + "：" + result.detail;
    return reason;
}

} // namespace

std::string FailedStatusUtf8(const std::string& reason)
{
    return reason.empty() ? std::string(DownloadFailedStatusUtf8) : std::string(DownloadFailedStatusUtf8) + "：" + reason;
}

void EnsureDownloadFolder(ControlOps& controls, const std::filesystem::path& defaultFolder)
{
    if (!controls.FolderPath().empty())
        return;
    std::error_code error;
    std::filesystem::create_directory(defaultFolder, error);
    controls.SetFolderPath(defaultFolder);
}

std::filesystem::path DownloadFolderOf(ControlOps& controls, const std::filesystem::path& defaultFolder)
{
    const std::filesystem::path box = controls.FolderPath();
    // A relative folder is the working folder's, as everywhere on this system.
    std::error_code noWorkingFolder;
    return std::filesystem::absolute(box.empty() ? defaultFolder : box, noWorkingFolder);
}

text::Text RunProgressText(const RunCounts& counts)
{
    std::string status
        = std::string(DownloadingStatusUtf8) + " " + std::to_string(counts.Ended()) + "/" + std::to_string(counts.rows);
    if (counts.failed > 0 || counts.alreadySaved > 0)
        status += "（失败 " + std::to_string(counts.failed) + "，已下载 " + std::to_string(counts.alreadySaved) + "）";
    return text::Utf8StringToText(status);
}

text::Text RunStoppedText(const RunCounts& counts)
{
    return text::Utf8StringToText("下载已停止：成功 " + std::to_string(counts.done) + "，失败 "
        + std::to_string(counts.failed) + "，已下载 " + std::to_string(counts.alreadySaved) + "，未下载 "
        + std::to_string(counts.rows - counts.Ended()));
}

std::string FolderUnusableMessageUtf8(const std::filesystem::path& folder, const std::string& reason)
{
    return "无法使用文件夹 " + folder.string() + "：" + reason;
}

text::Text RunEndText(const RunCounts& counts, const std::string& indexProblem)
{
    std::string end = "下载结束：成功 " + std::to_string(counts.done) + "，失败 " + std::to_string(counts.failed)
        + "，已下载 " + std::to_string(counts.alreadySaved);
    if (!indexProblem.empty())
        end += "（文件夹的歌曲记录无法使用：" + indexProblem + "）";
    return text::Utf8StringToText(end);
}

DownloadEnd DownloadSongs(ControlOps& controls, const std::filesystem::path& defaultFolder,
    const std::atomic<bool>& cancel, const service::RetryPolicy& retries, int requestsInFlight,
    const SongTagSources& tagSources)
{
    EnsureDownloadFolder(controls, defaultFolder);
    const int rowCount = controls.SongRowCount();
    if (rowCount <= 0)
        return {};
    // The folder is made with its parents and asked whether it takes files before anything
    // is fetched.
    const std::filesystem::path folderPath = DownloadFolderOf(controls, defaultFolder);
    const library::FolderCheck folderCheck = library::PrepareDownloadFolder(folderPath);
    const text::Text done = text::Utf8StringToText(DownloadDoneStatusUtf8);
    const text::Text alreadySaved = text::Utf8StringToText(AlreadySavedStatusUtf8);
    const text::Text collectFailed = text::Utf8StringToText(CollectFailedStatusUtf8);
    // The folder is read and opened once: every song of the run goes into the folder it named
    // at the start, even when that folder is renamed or replaced by a link meanwhile. One that
    // cannot take songs is told once, below, when a song needs it. What an earlier run left when it was killed
    // goes first, whatever kind of part files this folder gets: an unnamed one has a name too
    // for a moment before its rename.
    library::DownloadFolder folder;
    if (folder.Open(folderPath))
        folder.RemoveStalePartFiles(library::StalePartFileAge);
    library::SongPlacer placer(folder);
    // One budget for the run: a service that fails every song costs one try per song soon.
    service::RetryBudget budget;
    const service::RetryPolicy runRetries = service::WithBudget(retries, budget);

    struct Finished {
        int row = 0;
        library::SongDownloadResult result;
        library::PlaceResult placed = library::PlaceResult::Failed;
        /// False: the service had turned the run away before the song began.
        bool begun = true;
    };
    service::ResultQueue<Finished> finished;
    // Each row's address and file name are settled here, in row order, before any song
    // starts: equal titles get the same names whichever song ends first. A song the index
    // knows and whose file is still there is done already. A song listed twice is fetched once:
    // its later rows wait for the first and then say how it ended.
    std::vector<std::shared_ptr<RowJob>> jobs;
    std::map<text::Text, int> firstRowOf;
    std::map<int, std::vector<int>> laterRowsOf;
    // Each fetched row's file name, for a front end that reports it once the song is saved.
    std::map<int, std::string> fileNameOf;
    RunCounts counts { .rows = rowCount };
    for (int row = 0; row < rowCount && !cancel.load(); ++row) {
        auto job = std::make_shared<RowJob>();
        job->row = row;
        // A song whose play page could not be read keeps saying so: there is nothing to fetch.
        if (controls.SongCell(row, StatusColumn).starts_with(collectFailed)) {
            ++counts.failed;
            continue;
        }
        const SongKey key = controls.SongKeyOf(row);
        const text::Text title = controls.SongCell(row, TitleColumn);
        if (!key.shareId.empty()) {
            const auto [first, isFirst] = firstRowOf.emplace(key.shareId, row);
            if (!isFirst) {
                laterRowsOf[first->second].push_back(row);
                continue;
            }
        }
        const library::SongPlan plan = placer.Plan(key.shareId, title);
        if (plan.alreadySaved) {
            controls.SetSongCell(row, StatusColumn, alreadySaved);
            ++counts.alreadySaved;
            continue;
        }
        job->fileName = plan.fileName;
        fileNameOf.emplace(row, plan.fileName);
        job->song.shareId = key.shareId;
        job->song.uid = key.uid;
        job->song.title = title;
        job->song.tags = TagsFor(key, title, tagSources);
        job->request.url = controls.SongCell(row, AddressColumn);
        job->song.address = text::MakeText(job->request.url);
        job->request.fileName = job->fileName;
        job->request.openFolder = &folder;
        job->request.cancel = &cancel;
        job->turn = budget.TakeTurn();
        jobs.push_back(std::move(job));
    }
    if (cancel.load()) {
        controls.SetStatusText(RunStoppedText(counts));
        return {};
    }
    // A folder that cannot take songs is told once, by name and reason, rather than by every
    // row failing; one that holds every song already (a read-only copy, say) is no matter.
    if (!jobs.empty() && !folderCheck.usable) {
        controls.SetStatusText(text::Utf8StringToText(
            std::string("下载未开始：") + FolderUnusableMessageUtf8(folderPath, folderCheck.reason)));
        controls.ShowMessage(text::Utf8StringToText(FolderUnusableMessageUtf8(folderPath, folderCheck.reason)));
        return {};
    }
    // The other rows of a song the folder holds already hold it too.
    for (const auto& [first, later] : laterRowsOf) {
        if (std::any_of(jobs.begin(), jobs.end(), [first = first](const auto& job) { return job->row == first; }))
            continue;
        for (const int row : later)
            controls.SetSongCell(row, StatusColumn, alreadySaved);
        counts.alreadySaved += static_cast<int>(later.size());
    }
    controls.SetStatusText(RunProgressText(counts));
    RunMeter meter(controls, static_cast<int>(jobs.size()));
    meter.Counted(counts);

    const text::Text waiting = text::Utf8StringToText(WaitingStatusUtf8);
    bool stopped = false;
    const auto show = [&](const Finished& song) {
        if (!song.begun) {
            stopped = true;
            return;
        }
        const auto later = laterRowsOf.find(song.row);
        if (song.result.failure == library::DownloadFailure::Cancelled
            || (song.result.ok() && song.placed == library::PlaceResult::Cancelled)) {
            // Stopped: the song is as far as it was before this run, so its row says so.
            controls.SetSongCell(song.row, StatusColumn, waiting);
            stopped = true;
            return;
        }
        const bool saved = song.result.ok() && song.placed == library::PlaceResult::Placed;
        const bool savedBefore = song.result.ok() && song.placed == library::PlaceResult::AlreadySaved;
        // A failed song says why, in brief in its cell and in full in the cell's tip.
        const FailureReason reason = saved || savedBefore ? FailureReason {} : ReasonOf(song.result, song.placed);
        const text::Text failedHere = text::Utf8StringToText(FailedStatusUtf8(reason.brief));
        const text::Text tip = text::Utf8StringToText(reason.whole);
        const text::Text& status = saved ? done : savedBefore ? alreadySaved : failedHere;
        ++(saved ? counts.done : savedBefore ? counts.alreadySaved : counts.failed);
        controls.SetSongCellTip(song.row, StatusColumn, tip);
        if (const auto fileName = fileNameOf.find(song.row); saved && fileName != fileNameOf.end())
            controls.SetSongFile(song.row, fileName->second);
        controls.SetSongCell(song.row, StatusColumn, status);
        if (later != laterRowsOf.end()) {
            // The same song's other rows: saved once, so they hold it already.
            for (const int row : later->second) {
                controls.SetSongCellTip(row, StatusColumn, tip);
                controls.SetSongCell(row, StatusColumn, saved || savedBefore ? alreadySaved : failedHere);
                ++(saved || savedBefore ? counts.alreadySaved : counts.failed);
            }
        }
        controls.ScrollSongRowIntoView(song.row);
        controls.SetStatusText(RunProgressText(counts));
        meter.Counted(counts);
    };
    std::vector<Finished> arrived;
    const int started = static_cast<int>(jobs.size());
    if (started > 0) {
        const int inFlight = std::min(requestsInFlight, started);
        // A fetched song is put in its place (its tags, its flush to the disk, the index's
        // commit) by threads of its own, while the connections go on to the next songs. Few
        // songs wait for their place: a transfer that would add one more waits for room.
        service::RequestPool placers(inFlight);
        std::counting_semaphore<> roomToPlace(2 * inFlight);
        {
            service::RequestPool pool(inFlight);
            for (std::shared_ptr<RowJob>& job : jobs) {
                pool.Post([job = std::move(job), &controls, &runRetries, &budget, &finished, &placer, &cancel,
                              &meter, &placers, &roomToPlace](int) {
                    if (budget.Busy()) {
                        finished.Push({ .row = job->row, .result = {}, .begun = false });
                        return;
                    }
                    RowProgress progress(controls, job->row);
                    const service::RetryPolicy rowRetries = service::WithTurn(runRetries, job->turn);
                    job->request.retries = &rowRetries;
                    job->request.progress
                        = [&progress, &meter, row = job->row](std::int64_t received, std::int64_t total) {
                              progress.Show(received, total);
                              meter.Received(row, received, total);
                          };
                    job->request.finish = [&job](library::PartFile& file, const std::string& bodySha256) {
                        job->file = std::move(file);
                        job->bodySha256 = bodySha256;
                        return true;
                    };
                    progress.Show(0, 0);
                    library::SongDownloadResult result = library::DownloadSong(job->request);
                    if (!result.ok()) {
                        finished.Push({ job->row, std::move(result), job->placed });
                        return;
                    }
                    roomToPlace.acquire();
                    placers.Post([job, result = std::move(result), &placer, &cancel, &finished, &roomToPlace](
                                     int) mutable {
                        errno = 0;
                        job->placed = placer.Place(job->song, job->fileName, job->file, job->bodySha256, &cancel);
                        if (job->placed != library::PlaceResult::Placed
                            && job->placed != library::PlaceResult::AlreadySaved)
                            library::FailPlacing(result, errno, &cancel);
                        job->file = library::PartFile();
                        roomToPlace.release();
                        finished.Push({ job->row, std::move(result), job->placed });
                    });
                });
            }
            for (int ended = 0; ended < started;) {
                if (!finished.WaitTake(arrived, cancel))
                    break;
                for (const Finished& song : arrived)
                    show(song);
                ended += static_cast<int>(arrived.size());
                arrived.clear();
            }
        }
        // Stopped: songs fetched whole still go to their place, or are let go as the stop asks.
        placers.Drain();
    }
    // Stopped: the pool has dropped the songs not begun and waited for the others. Those that
    // ended whole meanwhile say so; those cut short are waiting again.
    finished.TakeReady(arrived);
    for (const Finished& song : arrived)
        show(song);
    meter.Counted(counts, true);
    // A service that kept turning the run away ends it early; the status says so.
    if (budget.Busy())
        controls.SetStatusText(text::Utf8StringToText("服务繁忙，") + RunStoppedText(counts));
    else if (!stopped && !cancel.load())
        controls.SetStatusText(RunEndText(counts, placer.IndexProblem()));
    else
        controls.SetStatusText(RunStoppedText(counts));
    return { .serviceBusy = budget.Busy() };
}

} // namespace flows
