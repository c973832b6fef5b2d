// SPDX-License-Identifier: MIT
#pragma once

#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/worker.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace flows {

/// The status bar while a lookup takes longer than LookupNoticeDelay.
inline constexpr char LookingUpStatusUtf8[] = "正在查询…";
inline constexpr std::chrono::milliseconds LookupNoticeDelay { 1000 };

/// The lookup's work on a worker thread: the requests and whatever else takes time, reading
/// the UID it is given. It returns what the user-interface thread does once the worker has
/// ended (show the messages, the avatar and the nickname; fill the state), or nothing.
using LookupRoutine = std::function<std::function<void()>(const text::Text& uid, const std::atomic<bool>& cancel)>;

/// The work that follows the handlers' checks. An empty member means the click does nothing
/// more once its check has passed.
struct HandlerRoutines {
    /// The lookup, after pageCursor was set to 1: fetch page 1 of the homepage data, read the
    /// user's data, work out the page count.
    LookupRoutine lookUpUser;
    /// The song collection, on a worker thread.
    WorkerRoutine collectSongs;
    /// The song download, on a worker thread.
    WorkerRoutine downloadSongs;
};

/// The three action buttons' handlers: each checks what it needs, shows the program's
/// message when the check fails, and otherwise starts its work on a worker. The
/// user-interface thread calls them.
///
/// Overlapping runs are refused: while a lookup runs, the three buttons are disabled (a
/// running download keeps its stop button); while a collection runs, the query button is
/// disabled and the collect button reads "停止解析" and stops it; while a download runs, the
/// download button reads "停止下载" and stops it. Each button comes back when its worker has
/// ended, so AppState is never used by two threads at once and two downloads never write one
/// file.
class Handlers {
public:
    /// All three references must outlive this object; the workers must be joined before it
    /// is destroyed (Program does both).
    Handlers(AppState& state, ControlOps& controls, Workers& workers, HandlerRoutines routines = {});

    /// The query button: "请输入UID" when the UID box is empty; otherwise pageCursor becomes 1,
    /// what a stopped collection left to continue is forgotten, and the lookup runs.
    void QueryUser();
    /// The collect button: stops the running collection; otherwise "请输入UID！" when the UID
    /// box is empty, else "该用户没有歌曲或UID错误！" when songTotal is 0, else the collection
    /// starts on a worker.
    void StartCollection();
    /// The download button: stops the running download; otherwise "该用户没有歌曲" when
    /// songTotal is 0, else the download starts on a worker. It looks neither at the UID box
    /// nor at the song list.
    void StartDownload();

    /// Runs on the user-interface thread each time a lookup has ended and the buttons are
    /// back, after what it found was shown (the window moves the focus on from there).
    void SetLookupEndedHook(std::function<void()> hook) { lookupEnded_ = std::move(hook); }

    /// Runs on the user-interface thread each time a collection or a download has ended and
    /// its button is back, with how long it ran (the window tells a user who looked away).
    using RunEndedHook = std::function<void(std::chrono::steady_clock::duration took)>;
    void SetRunEndedHook(RunEndedHook hook) { runEnded_ = std::move(hook); }

    /// Whether a lookup has not ended yet (its worker, and the showing of what it found).
    bool LookupRunning() const { return lookupRunning_.load(); }
    /// Whether a collection's worker has not ended yet.
    bool CollectionRunning() const { return collectionRunning_.load(); }
    /// Whether a download's worker has not ended yet.
    bool DownloadRunning() const { return downloadRunning_.load(); }

private:
    // Runs routine on a worker; running marks it until the user-interface thread has heard
    // that the worker ended. The worker's id goes into id, for the stop button.
    void StartGuarded(const WorkerRoutine& routine, std::atomic<bool>& running, WorkerId& id);
    // Sets the buttons from the three running marks.
    void ShowButtons();

    AppState& state_;
    ControlOps& controls_;
    Workers& workers_;
    HandlerRoutines routines_;
    // Written on the user-interface thread only; atomic so that any thread may ask.
    std::atomic<bool> lookupRunning_ { false };
    std::atomic<bool> collectionRunning_ { false };
    std::atomic<bool> downloadRunning_ { false };
    // Whether the status bar says a lookup is under way (user-interface thread only).
    bool lookupNoticeShown_ = false;
    std::function<void()> lookupEnded_;
    RunEndedHook runEnded_;
    WorkerId collectionWorker_ = NoWorker;
    WorkerId downloadWorker_ = NoWorker;
};

} // namespace flows
