// SPDX-License-Identifier: MIT
#pragma once

#include "flows/control_ops.h"

#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

class QTableWidgetItem;

namespace gui {

class MainWindow;

/// Shows a message the way the program always does: a box owned by the window (modal for it,
/// so it cannot be minimised or lost behind it alone), caption "信息：" shown whole, the text,
/// an OK button only, no icon. Returns when the user dismisses it, or when the program closes
/// it on its way out (see CloseMessageBoxes).
void ShowMessageBox(QWidget* owner, const QString& message);

/// Dismisses every message box that is up, so that a close asked for by a signal is not held
/// by a box waiting for its OK.
void CloseMessageBoxes();

/// ControlOps over MainWindow's Qt widgets. A call from the user-interface thread runs at
/// once; a call from any other thread is carried out on the user-interface thread while the
/// caller waits. After BeginShutdown, calls from other threads return at once with neutral
/// values, and ServePendingCalls lets the shutdown carry out the calls that were already
/// waiting, so that a worker and the user-interface thread never wait for each other.
/// ScrollSongRowIntoView follows the run only while the user has not scrolled the list
/// elsewhere (MainWindow::FollowSongRow); a status cell that reads as a failure makes its row
/// stand out (MainWindow::ShowSongRowOutcome).
class QtControlOps final : public flows::ControlOps {
public:
    /// How messages are presented; the program uses ShowMessageBox, tests record them.
    using MessagePresenter = std::function<void(const QString& message)>;

    /// The window must outlive this object. An empty presenter means ShowMessageBox owned by
    /// the window.
    explicit QtControlOps(MainWindow& window, MessagePresenter presenter = {});
    ~QtControlOps() override;
    QtControlOps(const QtControlOps&) = delete;
    QtControlOps& operator=(const QtControlOps&) = delete;

    /// From now on calls from other threads do not wait for the user-interface thread, and
    /// no message box or menu is shown. Cannot be undone.
    void BeginShutdown();
    /// Carries out the calls that worker threads are waiting on. User-interface thread only.
    void ServePendingCalls();

    text::Text UidText() override;
    std::filesystem::path FolderPath() override;
    void SetFolderPath(const std::filesystem::path& folder) override;
    void SetNicknameText(const text::Text& nickname) override;
    void SetAvatarPicture(const text::ByteSet& bmpFile) override;
    int SongRowCount() override;
    int AppendSongRow() override;
    text::Text SongCell(int row, int column) override;
    void SetSongCell(int row, int column, const text::Text& cellText) override;
    void SetSongKey(int row, const flows::SongKey& key) override;
    flows::SongKey SongKeyOf(int row) override;
    int FindSongRow(int column, const text::Text& cellText) override;
    int SelectedSongRowCount() override;
    int FirstSelectedSongRow() override;
    void ScrollSongRowIntoView(int row) override;
    void SetStatusText(const text::Text& status) override;
    void PopUpListMenu(int screenX, int screenY) override;
    void SetActionButtons(const flows::ActionButtons& buttons) override;
    void ShowMessage(const text::Text& message) override;
    void Post(std::function<void()> call) override;
    void SetSongCellTip(int row, int column, const text::Text& tip) override;
    void ShowRunProgress(const flows::RunProgress& progress) override;
    bool ShuttingDown() const override { return shuttingDown_.load(); }

private:
    template <typename Operation>
    auto OnUiThread(Operation operation, decltype(operation()) neutral) -> decltype(operation());
    template <typename Operation> void OnUiThread(Operation operation);

    // A call a worker has handed over and waits on; it lives on the worker's stack.
    struct PendingCall {
        const std::function<void()>& run;
        bool done = false;
    };
    // A queued call: one a worker waits on, or a posted one that nobody waits on.
    using QueuedCall = std::variant<PendingCall*, std::function<void()>>;
    // Worker side: queues the call, wakes the user-interface thread and waits until it ran.
    void CallOnUiThread(const std::function<void()>& call);
    // Queues a call and wakes the user-interface thread.
    void Enqueue(QueuedCall call);
    // User-interface side: runs the queued calls one by one, oldest first.
    void RunPendingCalls();

    bool ValidCell(int row, int column) const;
    // The list's item at a valid cell, made (aligned for its column) when the cell has none;
    // null for a cell outside the list. User-interface thread only.
    QTableWidgetItem* CellItem(int row, int column);

    MainWindow& window_;
    MessagePresenter presenter_;
    std::atomic<bool> shuttingDown_ { false };

    // The handoff goes through standard mutexes and an event counter file rather than a
    // blocking queued Qt call, so that a worker never touches Qt at all: the ordering between
    // the worker's data and the user-interface thread's work is then plain to a thread
    // checker, which cannot see into Qt's own locks.
    std::mutex callsMutex_;
    std::condition_variable callDone_;
    std::deque<QueuedCall> pendingCalls_;
    int wakeFd_ = -1;
    // Watches wakeFd_ from the user-interface thread's event loop, nested loops included.
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
};

} // namespace gui
