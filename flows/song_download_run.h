// SPDX-License-Identifier: MIT
#pragma once

#include "flows/control_ops.h"
#include "flows/song_owners.h"
#include "service/request_pool.h"
#include "service/retry.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace flows {

/// Status texts of a song's download.
inline constexpr char DownloadingStatusUtf8[] = "下载中";
inline constexpr char DownloadDoneStatusUtf8[] = "下载完成";
inline constexpr char DownloadFailedStatusUtf8[] = "下载失败";
/// A failed song's status: "下载失败：<reason>" ("下载失败" alone when no reason is known).
std::string FailedStatusUtf8(const std::string& reason);
/// A song the folder holds already, by its index, and that was not fetched again.
inline constexpr char AlreadySavedStatusUtf8[] = "已下载";

/// How far a download run is: its rows, and how many ended which way so far.
struct RunCounts {
    int rows = 0;
    int done = 0;
    int failed = 0;
    int alreadySaved = 0;

    int Ended() const { return done + failed + alreadySaved; }
};

/// The status bar during a download, "下载中 37/500", with "（失败 1，已下载 300）" after it once
/// a song failed or was found saved.
text::Text RunProgressText(const RunCounts& counts);
/// The status bar at the end of a download, "下载结束：成功 N，失败 M，已下载 K", followed by
/// why the folder's record of its songs could not be used, when it could not (said once, at
/// the end: the songs were saved without it, and a later run may save them again).
text::Text RunEndText(const RunCounts& counts, const std::string& indexProblem = {});

/// The status bar after a stopped download, "下载已停止：成功 N，失败 M，已下载 K，未下载 R",
/// R the rows that did not end.
text::Text RunStoppedText(const RunCounts& counts);
/// The one message for a download folder that cannot take songs: its name and the reason.
std::string FolderUnusableMessageUtf8(const std::filesystem::path& folder, const std::string& reason);

/// What a download tags its songs with besides the list.
struct SongTagSources {
    /// Whose each row is (nickname, avatar for the cover); none: no artist and no cover.
    const SongOwners* owners = nullptr;
    /// The service's host, for each song's play page address.
    text::Text host;
};

/// When the folder box is empty, creates defaultFolder (one level; an existing one is used)
/// and shows its path in the folder box. Does nothing when the box holds a folder.
void EnsureDownloadFolder(ControlOps& controls, const std::filesystem::path& defaultFolder);

/// The folder a download started now saves into: the folder box's, or defaultFolder when the
/// box is empty; a relative one is the working folder's. Creates nothing and changes no box.
std::filesystem::path DownloadFolderOf(ControlOps& controls, const std::filesystem::path& defaultFolder);

/// How a download run ended, beyond what the rows and the status bar show.
struct DownloadEnd {
    /// The service kept answering "too many requests", and the run stopped early.
    bool serviceBusy = false;
};

/// The download worker: fetches every row that the song list holds when it starts, up to
/// requestsInFlight at a time and starting them in row order, into the folder the folder box
/// names at that moment (created with its parents when it is missing, and held open for the
/// whole run).
///
/// The folder's index tells which songs it holds: a row whose song is recorded there, with
/// anything still at its recorded name (the file as placed, or one the user changed or put
/// there since, which is kept), shows "已下载" at once and is not fetched. Every other song is
/// saved under its cleaned title with ".m4a"; a name the folder already holds is never taken
/// over: the song gets the first free "title (2).m4a", ... (names are decided in row order
/// before any song starts, so they do not depend on which song ends first), unless the file
/// under its plain name holds exactly the bytes just received, which is then recorded as the
/// song (a row the index lost). A song listed in several rows is fetched once. Each finished
/// file is tagged (title, singer, cover, play page) when it is MP4, named, and recorded in the
/// index in one step; when another program saved the song meanwhile, this run's copy is
/// dropped and the row says "已下载".
///
/// While a row downloads its status shows "下载中" and the share received; it ends "下载完成",
/// or "下载失败：<reason>" (the whole reason as the cell's tip) with no file written and any
/// earlier file left as it was. A row that reads "解析失败" is passed by and counted failed. A
/// folder that cannot take songs, when a song needs it, is one message and no row changes. The
/// status bar counts the run's songs as they end, and says at the end whether the run stopped. Returns soon after cancel turns true, every transfer ended and
/// its part file gone; a row cut short shows "等待下载" again. A song whose transfer fails for a
/// passing reason is tried again as retries says, within one budget for the run. A service that
/// turns the run away (service::BusyAnswersBeforeGivingUp 429 answers in a row) ends it early:
/// no song begins after that, the rows not begun stay as they are, and the result says so.
DownloadEnd DownloadSongs(ControlOps& controls, const std::filesystem::path& defaultFolder,
    const std::atomic<bool>& cancel, const service::RetryPolicy& retries = service::StandardRetries(),
    int requestsInFlight = service::RequestsInFlight, const SongTagSources& tagSources = {});

} // namespace flows
