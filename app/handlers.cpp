/*
 * Carries out the three button clicks: each checks the UID box or the song total and shows a
 * message when that fails, otherwise runs its routine. Collection and download go through
 * StartGuarded, which sets a running flag and disables the buttons until the worker ends or cannot
 * start.
 */
#include "app/handlers.h"

#include "text/code_page.h"

namespace app {

namespace {

// The messages are UTF-8 literals, converted to program text before showing.
void Show(ControlOps& controls, const char* utf8Message)
{
    controls.ShowMessage(text::Utf8StringToText(utf8Message));
}

} // namespace

Handlers::Handlers(AppState& state, ControlOps& controls, Workers& workers, HandlerRoutines routines)
    : state_(state)
    , controls_(controls)
    , workers_(workers)
    , routines_(std::move(routines))
{
}

void Handlers::QueryUser()
{
    if (collectionRunning_.load())
        return;
    // Only a text of zero bytes is empty: blanks are sent as typed.
    if (controls_.UidText().empty()) {
        Show(controls_, "请输入UID");
        return;
    }
    // Every lookup restarts the page walk at page 1.
    state_.pageCursor = 1;
    if (routines_.lookUpUser)
        routines_.lookUpUser();
}

void Handlers::StartCollection()
{
    if (collectionRunning_.load())
        return;
    if (controls_.UidText().empty()) {
        Show(controls_, "请输入UID！");
        return;
    }
    if (state_.songTotal == 0) {
        Show(controls_, "该用户没有歌曲或UID错误！");
        return;
    }
    StartGuarded(routines_.collectSongs, collectionRunning_, &ControlOps::SetCollectionControlsEnabled);
}

void Handlers::StartDownload()
{
    if (downloadRunning_.load())
        return;
    if (state_.songTotal == 0) {
        Show(controls_, "该用户没有歌曲");
        return;
    }
    StartGuarded(routines_.downloadSongs, downloadRunning_, &ControlOps::SetDownloadControlsEnabled);
}

void Handlers::StartGuarded(const WorkerRoutine& routine, std::atomic<bool>& running, void (ControlOps::*enable)(bool))
{
    if (!routine)
        return;
    // Flag and buttons change before the worker starts, so a second click cannot slip in.
    running.store(true);
    (controls_.*enable)(false);
    const bool started = workers_.StartWorker([this, routine, &running, enable](const std::atomic<bool>& cancel) {
        try {
            routine(cancel);
        } catch (...) {
            // Failures are silent; what matters is that the buttons come back below.
        }
        running.store(false);
        (controls_.*enable)(true);
    });
    // No worker started means the lambda never runs, so its clean-up happens here instead.
    if (!started) {
        running.store(false);
        (controls_.*enable)(true);
    }
}

} // namespace app
