#pragma once

#include "app/app_state.h"
#include "app/control_ops.h"
#include "app/worker.h"

#include <atomic>
#include <functional>

namespace app {

/// The work that follows the handlers' checks. An empty member means the click does nothing
/// more once its check has passed.
struct HandlerRoutines {
    /// The lookup on the user-interface thread, after pageCursor was set to 1: fetch page 1 of
    /// the homepage data, read the user's data, work out the page count.
    std::function<void()> lookUpUser;
    /// The song collection, on a worker thread.
    WorkerRoutine collectSongs;
    /// The song download, on a worker thread.
    WorkerRoutine downloadSongs;
};

/// The three action buttons' handlers: each checks what it needs, shows the program's
/// message when the check fails, and otherwise starts its work. The user-interface thread
/// calls them.
///
/// Overlapping runs are refused: while a collection runs, the query and collect buttons are
/// disabled and a lookup or collection that still gets here is ignored; while a download
/// runs, the same holds for the download button. Each comes back when its worker ends, so
/// AppState is never used by two threads at once and two downloads never write one file.
class Handlers {
public:
    /// All three references must outlive this object; the workers must be joined before it
    /// is destroyed (Program does both).
    Handlers(AppState& state, ControlOps& controls, Workers& workers, HandlerRoutines routines = {});

    /// The query button: "请输入UID" when the UID box is empty; otherwise pageCursor becomes 1
    /// and the lookup runs.
    void QueryUser();
    /// The collect button: "请输入UID！" when the UID box is empty, else "该用户没有歌曲或UID错误！"
    /// when songTotal is 0, else the collection starts on a worker.
    void StartCollection();
    /// The download button: "该用户没有歌曲" when songTotal is 0, else the download starts on a
    /// worker. It looks neither at the UID box nor at the song list.
    void StartDownload();

    /// Whether a collection's worker has not ended yet.
    bool CollectionRunning() const { return collectionRunning_.load(); }
    /// Whether a download's worker has not ended yet.
    bool DownloadRunning() const { return downloadRunning_.load(); }

private:
    // Runs routine on a worker; running marks it and enable switches its buttons meanwhile.
    void StartGuarded(const WorkerRoutine& routine, std::atomic<bool>& running, void (ControlOps::*enable)(bool));

    AppState& state_;
    ControlOps& controls_;
    Workers& workers_;
    HandlerRoutines routines_;
    std::atomic<bool> collectionRunning_ { false };
    std::atomic<bool> downloadRunning_ { false };
};

} // namespace app
