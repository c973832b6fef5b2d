// SPDX-License-Identifier: MIT
#include "flows/handlers.h"

#include "service/retry.h"
#include "text/code_page.h"

#include <QtGlobal>

namespace flows {

namespace {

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
    if (lookupRunning_.load() || collectionRunning_.load())
        return;
    // Only a text of zero bytes is empty: blanks are sent as typed.
    const text::Text uid = controls_.UidText();
    if (uid.empty()) {
        Show(controls_, QT_TRANSLATE_NOOP("SongSaver", "请输入UID"));
        return;
    }
    RestartCollection(state_);
    if (!routines_.lookUpUser)
        return;
    lookupRunning_.store(true);
    ShowButtons();
    // A lookup that takes a while says so, so that greyed buttons are not all a user sees.
    const WorkerId notice = workers_.StartWorker([this](const std::atomic<bool>& cancel) {
        if (!service::PauseUnlessCancelled(LookupNoticeDelay, &cancel))
            return;
        controls_.Post([this] {
            if (!lookupRunning_.load())
                return;
            controls_.SetStatusText(text::Utf8StringToText(LookingUpStatusUtf8));
            lookupNoticeShown_ = true;
        });
    });
    // The worker hands its result back through a posted call rather than a waiting one: the
    // messages it leads to are shown by the user-interface thread itself, so that a close
    // arriving meanwhile never waits on a worker that waits on a message box.
    const WorkerId started = workers_.StartWorker([this, uid, notice](const std::atomic<bool>& cancel) {
        std::function<void()> show;
        try {
            show = routines_.lookUpUser(uid, cancel);
        } catch (...) {
            // Failures are silent; what matters is that the buttons come back below.
        }
        const bool cancelled = cancel.load();
        controls_.Post([this, show = std::move(show), cancelled, notice] {
            workers_.Stop(notice);
            if (lookupNoticeShown_) {
                lookupNoticeShown_ = false;
                controls_.SetStatusText({});
            }
            if (show && !cancelled)
                show();
            lookupRunning_.store(false);
            ShowButtons();
            if (lookupEnded_ && !cancelled)
                lookupEnded_();
        });
    });
    if (started == NoWorker) {
        workers_.Stop(notice);
        lookupRunning_.store(false);
        ShowButtons();
    }
}

void Handlers::StartCollection()
{
    if (collectionRunning_.load()) {
        workers_.Stop(collectionWorker_);
        return;
    }
    if (lookupRunning_.load())
        return;
    if (controls_.UidText().empty()) {
        Show(controls_, QT_TRANSLATE_NOOP("SongSaver", "请输入UID！"));
        return;
    }
    if (state_.songTotal == 0) {
        Show(controls_, QT_TRANSLATE_NOOP("SongSaver", "该用户没有歌曲或UID错误！"));
        return;
    }
    StartGuarded(routines_.collectSongs, collectionRunning_, collectionWorker_);
}

void Handlers::StartDownload()
{
    if (downloadRunning_.load()) {
        workers_.Stop(downloadWorker_);
        return;
    }
    if (lookupRunning_.load())
        return;
    if (state_.songTotal == 0) {
        Show(controls_, QT_TRANSLATE_NOOP("SongSaver", "该用户没有歌曲"));
        return;
    }
    StartGuarded(routines_.downloadSongs, downloadRunning_, downloadWorker_);
}

void Handlers::StartGuarded(const WorkerRoutine& routine, std::atomic<bool>& running, WorkerId& id)
{
    if (!routine)
        return;
    running.store(true);
    ShowButtons();
    const auto started = std::chrono::steady_clock::now();
    id = workers_.StartWorker([this, routine, &running, started](const std::atomic<bool>& cancel) {
        try {
            routine(cancel);
        } catch (...) {
            // Failures are silent; what matters is that the buttons come back below.
        }
        const auto took = std::chrono::steady_clock::now() - started;
        controls_.Post([this, &running, took] {
            running.store(false);
            ShowButtons();
            if (runEnded_)
                runEnded_(took);
        });
    });
    if (id == NoWorker) {
        running.store(false);
        ShowButtons();
    }
}

void Handlers::ShowButtons()
{
    const bool lookup = lookupRunning_.load();
    const bool collection = collectionRunning_.load();
    const bool download = downloadRunning_.load();
    ActionButtons buttons;
    buttons.queryEnabled = !lookup && !collection;
    buttons.collect = collection ? ActionButtonMode::Stop
        : lookup                 ? ActionButtonMode::Disabled
                                 : ActionButtonMode::Start;
    buttons.download = download ? ActionButtonMode::Stop
        : lookup                ? ActionButtonMode::Disabled
                                : ActionButtonMode::Start;
    controls_.SetActionButtons(buttons);
}

} // namespace flows
