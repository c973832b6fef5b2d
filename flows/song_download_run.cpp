// SPDX-License-Identifier: MIT
#include "flows/song_download_run.h"

#include "library/folder_index.h"
#include "library/sha256.h"
#include "library/download_folder.h"
#include "service/homepage.h"
#include "library/part_file.h"
#include "library/song_download.h"
#include "library/song_files.h"
#include "library/song_tags.h"
#include "text/code_page.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace flows {
namespace {

// A row's progress is shown at most this often: each update is a call into the
// user-interface thread, and a person cannot read faster.
constexpr std::chrono::milliseconds ProgressInterval { 250 };

// A tagged file is read back for its hash in steps of this size.
constexpr std::size_t HashReadBytes = 1 << 20;

// Names a finished song tries when files keep appearing under them: each try is a fresh name,
// so only a folder filled in a race with this run reaches the end.
constexpr int PlaceTries = 100;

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

/// One row of a run that has to be fetched.
struct RowJob {
    int row = 0;
    SongKey key;
    text::Text title;
    std::string fileName;
    library::Overwrite overwrite = library::Overwrite::Keep;
    library::SongDownloadRequest request;
    service::RetryTurn turn;
};

/// The file names of one run: those given or kept in it, and those the folder holds. A song
/// that finds its name taken at the last moment (a file put there meanwhile) asks again from
/// its thread, hence the lock.
class SongNames {
public:
    explicit SongNames(const library::DownloadFolder& folder)
        : namer_([&folder](const std::string& name) { return InFolder(folder, name); })
    {
    }

    std::string NameFor(const text::Text& title)
    {
        const std::lock_guard lock(mutex_);
        return namer_.NameFor(title);
    }

    /// Keeps a name that a song has from before out of the run's other names.
    void Keep(const std::string& name)
    {
        const std::lock_guard lock(mutex_);
        namer_.Reserve(name);
    }

    /// Whether a song's earlier name is still free for it: a plain name not given in this run.
    bool Free(const std::string& name)
    {
        const std::lock_guard lock(mutex_);
        return library::IsPlainFileName(name) && !namer_.Given(name);
    }

private:
    // A name that cannot be looked at (a folder that could not be opened or read) counts as
    // free: the commit still never puts a song over an existing file.
    static bool InFolder(const library::DownloadFolder& folder, const std::string& name)
    {
        struct stat status { };
        return ::fstatat(folder.Descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }

    std::mutex mutex_;
    library::SongFileNamer namer_;
};

/// Reads a whole open file from its start into a SHA-256 digest; empty when reading fails.
std::string Sha256OfFile(int fd)
{
    library::Sha256 hash;
    std::vector<char> buffer(HashReadBytes);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            return hash.HexDigest();
        hash.Update(buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

/// The folder's index for one run. A folder that has one is read at the start; one that has
/// none gets it with its first saved song, so a run that saves nothing (a wrong folder, a
/// service that is down) leaves no index behind.
class RunIndex {
public:
    explicit RunIndex(const library::DownloadFolder& folder)
        : folder_(folder)
    {
        struct stat status { };
        if (folder.IsOpen()
            && (::fstatat(folder.Descriptor(), library::IndexFileName, &status, AT_SYMLINK_NOFOLLOW) == 0
                || errno != ENOENT))
            Open();
    }

    /// Only before the run's songs start.
    std::optional<library::SavedSong> FindByShareId(const std::string& shareId) const
    {
        return shareId.empty() ? std::nullopt : index_.FindByShareId(shareId);
    }

    library::RecordResult RecordWhile(const library::SavedSong& song, const std::function<bool()>& place)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!opened_ && folder_.IsOpen())
                Open();
        }
        return index_.RecordWhile(song, place);
    }

private:
    void Open()
    {
        index_ = library::FolderIndex::Open(folder_.Descriptor(), folder_.Path());
        opened_ = true;
    }

    const library::DownloadFolder& folder_;
    std::mutex mutex_;
    bool opened_ = false;
    library::FolderIndex index_;
};

/// Puts a song's complete file in its place: names it, and records it in the folder's index in
/// the same step. Called from the pool's threads.
class SongPlacer {
public:
    SongPlacer(RunIndex& index, SongNames& names, const SongTagSources& tagSources)
        : index_(index)
        , names_(names)
        , tagSources_(tagSources)
    {
    }

    bool Place(const RowJob& job, library::PartFile& file, const std::string& bodySha256) const
    {
        // A file that is no MP4 is kept exactly as it came; one whose tags could not be
        // written may be half changed, and is fetched again by the next download.
        const library::TagOutcome tagged = library::WriteSongTags(file.Descriptor(), TagsFor(job));
        if (tagged == library::TagOutcome::WriteFailed)
            return false;
        struct stat status { };
        if (::fstat(file.Descriptor(), &status) != 0)
            return false;
        const std::string sha256 = tagged == library::TagOutcome::Tagged ? Sha256OfFile(file.Descriptor()) : bodySha256;
        library::SavedSong song { .shareId = job.key.shareId,
            .uid = job.key.uid,
            .fileName = job.fileName,
            .size = static_cast<std::uint64_t>(status.st_size),
            .sha256 = sha256,
            .savedAt
            = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count() };
        library::Overwrite overwrite = job.overwrite;
        // A name taken at the last moment (a file put there meanwhile) is kept; the song takes
        // the next free one. Each try takes a new name, so this ends.
        for (int attempt = 0; attempt < PlaceTries; ++attempt) {
            library::CommitOutcome outcome = library::CommitOutcome::Failed;
            index_.RecordWhile(song, [&] {
                outcome = file.CommitAs(song.fileName, overwrite);
                return outcome == library::CommitOutcome::Committed;
            });
            if (outcome != library::CommitOutcome::NameTaken)
                return outcome == library::CommitOutcome::Committed;
            song.fileName = names_.NameFor(job.title);
            overwrite = library::Overwrite::Keep;
        }
        return false;
    }

private:
    library::SongTags TagsFor(const RowJob& job) const
    {
        library::SongTags tags;
        tags.title = text::TextToUtf8(text::MakeText(job.title));
        if (!job.key.shareId.empty() && !tagSources_.host.empty())
            tags.comment = text::TextToUtf8(service::PlayPageUrl(tagSources_.host, job.key.shareId));
        if (tagSources_.owners == nullptr)
            return tags;
        if (const std::optional<SongOwner> owner = tagSources_.owners->Find(job.key.uid)) {
            tags.artist = text::TextToUtf8(text::MakeText(owner->nickname));
            const std::string_view avatar(reinterpret_cast<const char*>(owner->avatar.data()), owner->avatar.size());
            if (library::SniffCover(avatar) != library::CoverKind::None)
                tags.cover = std::string(avatar);
        }
        return tags;
    }

    RunIndex& index_;
    SongNames& names_;
    const SongTagSources& tagSources_;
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

text::Text RunProgressText(const RunCounts& counts)
{
    std::string status
        = std::string(DownloadingStatusUtf8) + " " + std::to_string(counts.Ended()) + "/" + std::to_string(counts.rows);
    if (counts.failed > 0 || counts.alreadySaved > 0)
        status += "（失败 " + std::to_string(counts.failed) + "，已下载 " + std::to_string(counts.alreadySaved) + "）";
    return text::Utf8StringToText(status);
}

text::Text RunEndText(const RunCounts& counts)
{
    return text::Utf8StringToText("下载结束：成功 " + std::to_string(counts.done) + "，失败 "
        + std::to_string(counts.failed) + "，已下载 " + std::to_string(counts.alreadySaved));
}

void DownloadSongs(ControlOps& controls, const std::filesystem::path& defaultFolder, const std::atomic<bool>& cancel,
    const service::RetryPolicy& retries, int requestsInFlight, const SongTagSources& tagSources)
{
    EnsureDownloadFolder(controls, defaultFolder);
    const int rowCount = controls.SongRowCount();
    if (rowCount <= 0)
        return;
    const text::Text done = text::Utf8StringToText(DownloadDoneStatusUtf8);
    const text::Text failed = text::Utf8StringToText(DownloadFailedStatusUtf8);
    const text::Text alreadySaved = text::Utf8StringToText(AlreadySavedStatusUtf8);
    // The folder is read and opened once: every song of the run goes into the folder it named
    // at the start, even when that folder is renamed or replaced by a link meanwhile. One that
    // cannot be created or opened fails every row.
    library::DownloadFolder folder;
    if (folder.Open(controls.FolderPath()) && folder.PartKind() == library::PartFileKind::Named)
        folder.RemoveStalePartFiles(library::StalePartFileAge);
    RunIndex index(folder);
    // One budget for the run: a service that fails every song costs one try per song soon.
    service::RetryBudget budget;
    const service::RetryPolicy runRetries = service::WithBudget(retries, budget);

    struct Finished {
        int row = 0;
        library::SongDownloadResult result;
    };
    service::ResultQueue<Finished> finished;
    // Each row's address and file name are settled here, in row order, before any song
    // starts: equal titles get the same names whichever song ends first. A song the index
    // knows and whose file is still there is done already.
    SongNames names(folder);
    std::vector<std::shared_ptr<RowJob>> jobs;
    RunCounts counts { .rows = rowCount };
    for (int row = 0; row < rowCount && !cancel.load(); ++row) {
        auto job = std::make_shared<RowJob>();
        job->row = row;
        job->key = controls.SongKeyOf(row);
        job->title = controls.SongCell(row, TitleColumn);
        const std::optional<library::SavedSong> saved = index.FindByShareId(job->key.shareId);
        if (saved && library::StillSaved(folder.Descriptor(), *saved)) {
            names.Keep(saved->fileName);
            controls.SetSongCell(row, StatusColumn, alreadySaved);
            ++counts.alreadySaved;
            continue;
        }
        // The song's own earlier file (changed since, or gone) is replaced under its name;
        // any other name in the way is kept and the song numbered.
        if (saved && names.Free(saved->fileName)) {
            names.Keep(saved->fileName);
            job->fileName = saved->fileName;
            job->overwrite = library::Overwrite::Replace;
        } else {
            job->fileName = names.NameFor(job->title);
            job->overwrite = library::Overwrite::Keep;
        }
        job->request.url = controls.SongCell(row, AddressColumn);
        job->request.fileName = job->fileName;
        job->request.openFolder = &folder;
        job->request.cancel = &cancel;
        job->turn = budget.TakeTurn();
        jobs.push_back(std::move(job));
    }
    if (cancel.load())
        return;
    controls.SetStatusText(RunProgressText(counts));

    const SongPlacer placer { index, names, tagSources };
    const text::Text waiting = text::Utf8StringToText(WaitingStatusUtf8);
    bool stopped = false;
    const auto show = [&](const Finished& song) {
        if (song.result.failure == library::DownloadFailure::Cancelled) {
            // Stopped: the song is as far as it was before this run, so its row says so.
            controls.SetSongCell(song.row, StatusColumn, waiting);
            stopped = true;
            return;
        }
        ++(song.result.ok() ? counts.done : counts.failed);
        controls.SetSongCell(song.row, StatusColumn, song.result.ok() ? done : failed);
        controls.ScrollSongRowIntoView(song.row);
        controls.SetStatusText(RunProgressText(counts));
    };
    std::vector<Finished> arrived;
    const int started = static_cast<int>(jobs.size());
    if (started > 0) {
        service::RequestPool pool(std::min(requestsInFlight, started));
        for (std::shared_ptr<RowJob>& job : jobs) {
            pool.Post([job = std::move(job), &controls, &runRetries, &finished, &placer](int) {
                RowProgress progress(controls, job->row);
                const service::RetryPolicy rowRetries = service::WithTurn(runRetries, job->turn);
                job->request.retries = &rowRetries;
                job->request.progress
                    = [&progress](std::int64_t received, std::int64_t total) { progress.Show(received, total); };
                job->request.finish = [&placer, &job](library::PartFile& file, const std::string& bodySha256) {
                    return placer.Place(*job, file, bodySha256);
                };
                progress.Show(0, 0);
                finished.Push({ job->row, library::DownloadSong(job->request) });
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
    // Stopped: the pool has dropped the songs not begun and waited for the others. Those that
    // ended whole meanwhile say so; those cut short are waiting again.
    finished.TakeReady(arrived);
    for (const Finished& song : arrived)
        show(song);
    if (!stopped && !cancel.load())
        controls.SetStatusText(RunEndText(counts));
}

} // namespace flows
