// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include "cli/stop_signals.h"
#include "flows/app_state.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "flows/user_lookup.h"
#include "library/folder_check.h"
#include "service/retry.h"
#include "songsaver_version.h"
#include "text/code_page.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <system_error>

#include <unistd.h>

namespace cli {
namespace {

std::string Tr(const char* source)
{
    return QCoreApplication::translate("cli", source).toStdString();
}

// Whether every page of the user's homepage was read: a walk that stopped, or pages still
// unread after their second try, left songs out of the list.
bool WholeListCollected(const flows::AppState& state)
{
    return state.failedPages.empty() && state.pageCursor > state.pageCount;
}

} // namespace

int RunCommandLine(const RunOptions& options, const RunSetting& setting, std::atomic<bool>& cancel)
{
    // The folder is settled before any request: a folder that cannot take songs is one line,
    // not a lookup and a whole collection followed by every song failing.
    std::error_code noWorkingFolder;
    const std::filesystem::path folder = library::ResolveFolder(options.folder.value_or(setting.defaultFolder),
        std::filesystem::current_path(noWorkingFolder), QDir::homePath().toStdString());
    const library::FolderCheck check = library::PrepareDownloadFolder(folder);
    if (!check.usable) {
        std::fprintf(setting.err, "songsaver: %s%s：%s\n", Tr(QT_TRANSLATE_NOOP("cli", "无法使用文件夹 ")).c_str(),
            folder.c_str(), check.reason.c_str());
        return FolderUnusable;
    }
    ConsoleControls controls(text::Utf8StringToText(options.uid), folder,
        options.quiet ? ConsoleControls::Output::Quiet : setting.output, setting.out, setting.err);
    controls.OnOutputClosed([&cancel] {
        cancel.store(true);
        cancel.notify_all();
    });
    flows::AppState state;
    const auto released = [&state, &controls](int status) {
        flows::ReleaseAppState(state);
        return controls.OutputClosed() ? OutputClosed : status;
    };

    const service::RetryPolicy& retries = setting.retries != nullptr ? *setting.retries : service::StandardRetries();
    flows::RestartCollection(state);
    flows::FoundUser found = flows::FindUser(setting.host, controls.UidText(), cancel, flows::LookupRequestDeadline, retries);
    if (cancel.load())
        return released(Interrupted);
    // No answer at all is a failed request, not an unknown user: a later run may do better,
    // and the window's "wrong UID" messages would send the user the wrong way.
    if (!found.Answered()) {
        controls.ShowMessage(text::Utf8StringToText(flows::LookupFailureMessageUtf8(found)));
        return released(SomeFailed);
    }
    const bool unknownUser = found.noAvatar;
    const text::Text nickname = found.nickname;
    flows::ShowFoundUser(state, controls, std::move(found));
    if (unknownUser)
        return released(BadRequest);
    controls.Say(Tr(QT_TRANSLATE_NOOP("cli", "用户：")) + text::TextToUtf8(nickname) + "（"
        + std::to_string(state.songTotal) + Tr(QT_TRANSLATE_NOOP("cli", "首歌曲")) + "）");
    if (state.songTotal == 0)
        return released(AllSaved);

    controls.BeginCollection(state.songTotal);
    flows::CollectSongs(state, controls, setting.host, cancel, retries, options.jobs);
    controls.EndPhase();
    if (cancel.load())
        return released(Interrupted);
    const text::Text collectionEnd = controls.StatusText();

    controls.BeginDownload();
    flows::DownloadSongs(controls, setting.defaultFolder, cancel, retries, options.jobs,
        { .owners = &state.owners, .host = setting.host });
    controls.EndPhase();
    if (cancel.load())
        return released(Interrupted);

    const text::Text done = text::Utf8StringToText(flows::DownloadDoneStatusUtf8);
    const text::Text saved = text::Utf8StringToText(flows::AlreadySavedStatusUtf8);
    bool everySongSaved = true;
    for (const flows::SongRow& row : controls.Rows())
        everySongSaved = everySongSaved && (row[flows::StatusColumn] == done || row[flows::StatusColumn] == saved);
    if (!options.quiet && setting.output == ConsoleControls::Output::Bar)
        controls.Say(text::TextToUtf8(controls.StatusText()));
    // Songs never listed are songs not saved: a quiet run says so too. Those listed without an
    // address were named one by one already.
    const text::Text collectFailed = text::Utf8StringToText(flows::CollectFailedStatusUtf8);
    std::int64_t neverListed = state.missingSongs;
    for (const flows::SongRow& row : controls.Rows())
        neverListed -= row[flows::StatusColumn].starts_with(collectFailed) ? 1 : 0;
    if (neverListed > 0)
        controls.ShowMessage(text::Utf8StringToText(
                                 std::to_string(neverListed) + Tr(QT_TRANSLATE_NOOP("cli", " 首歌曲未能列出：")))
            + collectionEnd);
    if (controls.FailedSongs() > 0)
        controls.ShowMessage(text::Utf8StringToText(
            std::to_string(controls.FailedSongs()) + Tr(QT_TRANSLATE_NOOP("cli", " 首歌曲未能保存，原因见上"))));
    controls.Say(Tr(QT_TRANSLATE_NOOP("cli", "保存在：")) + folder.string());
    // Songs the list never held (unread pages, the per-page cap) are songs not saved too.
    return released(everySongSaved && state.missingSongs == 0 && WholeListCollected(state) ? AllSaved : SomeFailed);
}

int RunInvocation(const Invocation& invocation, const text::Text& host, const std::filesystem::path& defaultFolder)
{
    switch (invocation.mode) {
    case Invocation::Mode::Help:
        std::fputs(HelpText().toStdString().c_str(), stdout);
        return AllSaved;
    case Invocation::Mode::Version:
        // Which service a copy of the program talks to is fixed when it is built; a sample
        // build must not pass for one that reaches a real service.
        std::printf("songsaver %s\n%s%s%s\n", SONGSAVER_VERSION, Tr(QT_TRANSLATE_NOOP("cli", "服务：")).c_str(),
            text::TextToUtf8(host).c_str(),
            SONGSAVER_SAMPLE_BUILD ? Tr(QT_TRANSLATE_NOOP("cli", "（本机示例服务，不是真实服务）")).c_str() : "");
        return AllSaved;
    case Invocation::Mode::BadArguments:
        std::fprintf(stderr, "songsaver: %s\n%s\n", invocation.error.toStdString().c_str(),
            Tr(QT_TRANSLATE_NOOP("cli", "用法见 songsaver --help")).c_str());
        return BadRequest;
    case Invocation::Mode::Window:
    case Invocation::Mode::Run:
        break;
    }
    std::atomic<bool> cancel { false };
    const StopOnSignals stopOnSignals(cancel);
    // A closed output is a failed write the run notices and stops on, not a signal that kills
    // it in the middle of a song.
    std::signal(SIGPIPE, SIG_IGN);
    RunSetting setting;
    setting.host = host;
    setting.defaultFolder = defaultFolder;
    setting.output = ::isatty(STDOUT_FILENO) == 1 ? ConsoleControls::Output::Bar : ConsoleControls::Output::Lines;
    int status = SomeFailed;
    try {
        status = RunCommandLine(invocation.run, setting, cancel);
    } catch (const std::system_error& error) {
        // The system would not give the run its threads (a process limit, memory): one line
        // that says so rather than an abort.
        std::fprintf(stderr, "songsaver: %s%s\n", Tr(QT_TRANSLATE_NOOP("cli", "无法启动下载线程：")).c_str(), error.what());
        return SomeFailed;
    }
    return stopOnSignals.Signal() != 0 ? 128 + stopOnSignals.Signal() : status;
}

} // namespace cli
