// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include "cli/song_page.h"
#include "cli/stop_signals.h"
#include "cli/targets.h"
#include "flows/app_state.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "flows/user_lookup.h"
#include "http/run_settings.h"
#include "json/json_text.h"
#include "json/json_value.h"
#include "library/folder_check.h"
#include "regex/regex_matcher.h"
#include "service/homepage.h"
#include "service/play_page.h"
#include "service/retry.h"
#include "service/song_title.h"
#include "songsaver_version.h"
#include "text/code_page.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>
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

void PrintError(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "songsaver: %s\n", EscapeServerText(message).c_str());
    std::fflush(err);
}

json::JsonValue Utf8Value(const std::string& utf8)
{
    return json::JsonValue::MakeString(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String());
}

std::string JsonLine(json::JsonObject object)
{
    return QString::fromStdU16String(json::Stringify(json::JsonValue::MakeObject(std::move(object)))).toStdString();
}

/// A user's own folder among several: the nickname cleaned as a title is, the UID when that
/// leaves nothing usable as one folder name.
std::filesystem::path SubfolderName(const text::Text& nickname, const std::string& uid)
{
    std::string name = text::TextToUtf8(service::CleanTitle(nickname));
    for (char& c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }
    const auto blank = name.find_first_not_of(' ');
    name = blank == std::string::npos ? std::string() : name.substr(blank);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        name = uid;
    return name;
}

/// What every user and song of one run shares.
struct Run {
    const RunOptions& options;
    const RunSetting& setting;
    std::atomic<bool>& cancel;
    const service::RetryPolicy& retries;
    std::filesystem::path folder;
    bool subfolders = false;
    std::shared_ptr<std::atomic<std::int64_t>> receivedBytes;

    ConsoleControls::Output Output() const
    {
        return options.quiet || options.json ? ConsoleControls::Output::Quiet : setting.output;
    }
};

void PrepareControls(ConsoleControls& controls, const Run& run)
{
    controls.SetJsonOutput(run.options.json);
    controls.SetReceivedBytes(run.receivedBytes);
    controls.OnOutputClosed([&cancel = run.cancel] {
        cancel.store(true);
        cancel.notify_all();
    });
}

// The folder a target's songs go into, made ready when songs are to be written into it (not in
// a simulation, nor for a user without songs); false (and said) when it cannot take songs.
bool SettleFolder(
    ConsoleControls& controls, const Run& run, const text::Text& nickname, const std::string& uid, bool songsToSave)
{
    if (!run.subfolders)
        return true;
    const std::filesystem::path folder = run.folder / SubfolderName(nickname, uid);
    controls.SetFolderPath(folder);
    if (run.options.simulate || !songsToSave)
        return true;
    const library::FolderCheck check = library::PrepareDownloadFolder(folder);
    if (!check.usable)
        PrintError(run.setting.err, Tr(QT_TRANSLATE_NOOP("cli", "无法使用文件夹 ")) + folder.string() + "：" + check.reason);
    return check.usable;
}

// A list made without saving: each row on a line of its own, or as JSON.
void ListSongs(ConsoleControls& controls, const Run& run)
{
    const std::vector<flows::SongRow> rows = controls.Rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (IsFailedStatus(rows[row][flows::StatusColumn]))
            continue;
        if (run.options.json)
            controls.WriteLine(controls.SongJsonLine(static_cast<int>(row), "listed"));
        else if (!run.options.quiet)
            controls.Say(text::TextToUtf8(rows[row][flows::SerialColumn]) + ". "
                + text::TextToUtf8(rows[row][flows::TitleColumn]) + "  " + text::TextToUtf8(rows[row][flows::AddressColumn]));
    }
}

// The JSON lines of rows that failed while the list was made.
void ListCollectFailures(ConsoleControls& controls, const Run& run)
{
    if (!run.options.json)
        return;
    const std::vector<flows::SongRow> rows = controls.Rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (IsFailedStatus(rows[row][flows::StatusColumn]))
            controls.WriteLine(controls.SongJsonLine(static_cast<int>(row), "failed"));
    }
}

void WriteUserJson(ConsoleControls& controls, const Run& run, const std::string& uid, const text::Text& nickname,
    std::int64_t songTotal, std::int64_t notListed, int status, const std::string& reason)
{
    if (!run.options.json)
        return;
    const flows::RunCounts counts = controls.Counts();
    json::JsonObject object;
    object.Set(u"type", json::JsonValue::MakeString(u"user"));
    object.Set(u"uid", Utf8Value(uid));
    object.Set(u"nickname", json::JsonValue::MakeString(json::TextToUtf16String(nickname)));
    object.Set(u"folder", Utf8Value(controls.FolderPath().string()));
    object.Set(u"songs", json::JsonValue::MakeNumber(static_cast<double>(songTotal)));
    object.Set(u"listed", json::JsonValue::MakeNumber(counts.rows));
    object.Set(u"saved", json::JsonValue::MakeNumber(counts.done));
    object.Set(u"alreadySaved", json::JsonValue::MakeNumber(counts.alreadySaved));
    object.Set(u"failed", json::JsonValue::MakeNumber(counts.failed));
    object.Set(u"notListed", json::JsonValue::MakeNumber(static_cast<double>(std::max<std::int64_t>(notListed, 0))));
    object.Set(u"simulated", json::JsonValue::MakeBoolean(run.options.simulate));
    object.Set(u"status", json::JsonValue::MakeNumber(status));
    object.Set(u"reason", reason.empty() ? json::JsonValue::MakeNull() : Utf8Value(reason));
    controls.WriteLine(JsonLine(std::move(object)));
}

// Whether every row of the list says its song is in the folder.
bool EverySongSaved(const ConsoleControls& controls)
{
    const flows::RunCounts counts = controls.Counts();
    return counts.done + counts.alreadySaved == counts.rows;
}

int RunUser(const Target& target, const Run& run)
{
    const RunSetting& setting = run.setting;
    const RunOptions& options = run.options;
    ConsoleControls controls(text::Utf8StringToText(target.uid), run.folder, run.Output(), setting.out, setting.err);
    PrepareControls(controls, run);
    flows::AppState state;
    const auto released = [&state, &controls](int status) {
        flows::ReleaseAppState(state);
        return controls.OutputClosed() ? OutputClosed : status;
    };

    std::atomic<bool>& cancel = run.cancel;
    flows::RestartCollection(state);
    flows::FoundUser found
        = flows::FindUser(setting.host, controls.UidText(), cancel, flows::LookupRequestDeadline, run.retries);
    if (cancel.load())
        return released(Interrupted);
    // No answer at all is a failed request, not an unknown user: a later run may do better,
    // and the window's "wrong UID" messages would send the user the wrong way.
    if (!found.Answered()) {
        const std::string message = flows::LookupFailureMessageUtf8(found);
        controls.ShowMessage(text::Utf8StringToText(message));
        WriteUserJson(controls, run, target.uid, {}, 0, 0, SomeFailed, message);
        return released(SomeFailed);
    }
    const bool unknownUser = found.noAvatar;
    const text::Text nickname = found.nickname;
    flows::ShowFoundUser(state, controls, std::move(found));
    if (unknownUser) {
        WriteUserJson(controls, run, target.uid, nickname, 0, 0, BadRequest, "uid输入错误");
        return released(BadRequest);
    }
    if (!SettleFolder(controls, run, nickname, target.uid, state.songTotal > 0)) {
        WriteUserJson(controls, run, target.uid, nickname, state.songTotal, 0, FolderUnusable, "folder");
        return released(FolderUnusable);
    }
    controls.Say(Tr(QT_TRANSLATE_NOOP("cli", "用户：")) + text::TextToUtf8(nickname) + "（"
        + std::to_string(state.songTotal) + Tr(QT_TRANSLATE_NOOP("cli", "首歌曲")) + "）");
    if (state.songTotal == 0) {
        WriteUserJson(controls, run, target.uid, nickname, 0, 0, AllSaved, {});
        return released(AllSaved);
    }

    controls.BeginCollection(state.songTotal);
    // The user's own folder, as SettleFolder named it: songs it holds whole are listed as saved
    // without asking for their play pages again.
    flows::CollectSongs(state, controls, setting.host, cancel, run.retries, options.jobs, 0, controls.FolderPath());
    controls.EndPhase();
    if (cancel.load())
        return released(Interrupted);
    const text::Text collectionEnd = controls.StatusText();
    ListCollectFailures(controls, run);
    // Songs never listed are songs not saved: a quiet run says so too. Those listed without an
    // address were named one by one already.
    std::int64_t neverListed = state.missingSongs - controls.Counts().failed;
    const auto tellNeverListed = [&] {
        if (neverListed > 0)
            controls.ShowMessage(text::Utf8StringToText(
                                     std::to_string(neverListed) + Tr(QT_TRANSLATE_NOOP("cli", " 首歌曲未能列出：")))
                + collectionEnd);
    };

    if (options.simulate) {
        ListSongs(controls, run);
        tellNeverListed();
        const bool whole = controls.Counts().failed == 0 && state.missingSongs == 0 && WholeListCollected(state);
        const int status = whole ? AllSaved : SomeFailed;
        WriteUserJson(controls, run, target.uid, nickname, state.songTotal, neverListed, status, {});
        return released(status);
    }

    controls.BeginDownload();
    flows::DownloadSongs(controls, setting.defaultFolder, cancel, run.retries, options.jobs,
        { .owners = &state.owners, .host = setting.host });
    controls.EndPhase();
    if (cancel.load())
        return released(Interrupted);

    if (run.Output() == ConsoleControls::Output::Bar)
        controls.Say(text::TextToUtf8(controls.StatusText()));
    tellNeverListed();
    if (controls.FailedSongs() > 0)
        controls.ShowMessage(text::Utf8StringToText(
            std::to_string(controls.FailedSongs()) + Tr(QT_TRANSLATE_NOOP("cli", " 首歌曲未能保存，原因见上"))));
    controls.Say(Tr(QT_TRANSLATE_NOOP("cli", "保存在：")) + controls.FolderPath().string());
    // Songs the list never held (unread pages, the per-page cap) are songs not saved too.
    const int status = EverySongSaved(controls) && state.missingSongs == 0 && WholeListCollected(state) ? AllSaved
                                                                                                          : SomeFailed;
    WriteUserJson(controls, run, target.uid, nickname, state.songTotal, neverListed, status, {});
    return released(status);
}

// One song by its play page: the page gives its title and stream address, and the singer's
// nickname where it has one.
int RunSong(const Target& target, const Run& run)
{
    const RunSetting& setting = run.setting;
    ConsoleControls controls(text::Utf8StringToText(target.uid), run.folder, run.Output(), setting.out, setting.err);
    PrepareControls(controls, run);
    const auto ended = [&controls](int status) { return controls.OutputClosed() ? OutputClosed : status; };

    regex::RegexMatcher matcher;
    text::Text page;
    service::AnswerEnd answer;
    const text::Text address = service::ExtractStreamAddress(matcher, setting.host, target.shareId,
        { .cancel = &run.cancel, .retries = &run.retries, .timeoutSeconds = 0, .totalTimeout = {}, .end = &answer },
        page);
    if (run.cancel.load())
        return ended(Interrupted);
    const SongPageDetails details = ReadSongPageDetails(page);
    if (!SettleFolder(controls, run, details.nickname, target.uid.empty() ? target.shareId : target.uid, true))
        return ended(FolderUnusable);

    const int row = controls.AppendSongRow();
    const text::Text title = service::CleanTitle(details.title.empty() ? text::Text(target.shareId) : details.title);
    controls.SetSongCell(row, flows::SerialColumn, "1");
    controls.SetSongCell(row, flows::TitleColumn, title);
    controls.SetSongCell(row, flows::AddressColumn, address);
    controls.SetSongKey(row, { .shareId = target.shareId, .uid = target.uid, .sentTitle = details.title });
    if (address.empty()) {
        std::string reason = !answer.error.ok() ? answer.error.message
            : answer.status >= 400              ? "HTTP " + std::to_string(answer.status)
                                                : "播放页没有音频地址";
        const text::Text pageUrl = service::PlayPageUrl(setting.host, target.shareId);
        controls.SetSongCellTip(row, flows::StatusColumn,
            text::Utf8StringToText(reason + "（") + pageUrl + text::Utf8StringToText("）"));
        controls.SetSongCell(
            row, flows::StatusColumn, text::Utf8StringToText(std::string(flows::CollectFailedStatusUtf8) + "：" + reason));
        ListCollectFailures(controls, run);
        WriteUserJson(controls, run, target.uid, details.nickname, 1, 0, SomeFailed, {});
        return ended(SomeFailed);
    }
    controls.SetSongCell(row, flows::StatusColumn, text::Utf8StringToText(flows::WaitingStatusUtf8));
    controls.Say(Tr(QT_TRANSLATE_NOOP("cli", "歌曲：")) + text::TextToUtf8(title)
        + (details.nickname.empty() ? std::string() : "（" + text::TextToUtf8(details.nickname) + "）"));
    if (run.options.simulate) {
        ListSongs(controls, run);
        WriteUserJson(controls, run, target.uid, details.nickname, 1, 0, AllSaved, {});
        return ended(AllSaved);
    }
    flows::SongOwners owners;
    if (!target.uid.empty())
        owners.Remember({ .uid = text::Text(target.uid), .nickname = details.nickname, .avatar = {} });
    controls.BeginDownload();
    flows::DownloadSongs(controls, setting.defaultFolder, run.cancel, run.retries, run.options.jobs,
        { .owners = &owners, .host = setting.host });
    controls.EndPhase();
    if (run.cancel.load())
        return ended(Interrupted);
    controls.Say(Tr(QT_TRANSLATE_NOOP("cli", "保存在：")) + controls.FolderPath().string());
    const int status = EverySongSaved(controls) ? AllSaved : SomeFailed;
    WriteUserJson(controls, run, target.uid, details.nickname, 1, 0, status, {});
    return ended(status);
}

// The verbose log: each request as it ends, each pause before a further try, on the error
// output. A pause follows the failed try of the same thread, whose address it names.
class VerboseLog {
public:
    VerboseLog(std::FILE* err, bool clearBar)
        : err_(err)
        , clearBar_(clearBar)
    {
    }

    void Request(const http::RequestRecord& record)
    {
        LastAddress() = record.url;
        std::string line = record.method + " " + record.url + " → ";
        line += record.status != 0 ? std::to_string(record.status) : std::string("-");
        line += "  " + std::to_string(record.time.count()) + " ms  " + ByteCountText(record.bytes);
        if (!record.error.empty())
            line += "  " + Tr(QT_TRANSLATE_NOOP("cli", "失败：")) + record.error;
        Write(line);
    }

    void Pause(std::chrono::milliseconds pause)
    {
        Write(Tr(QT_TRANSLATE_NOOP("cli", "重试前暂停 ")) + std::to_string(pause.count()) + " ms："
            + LastAddress());
    }

private:
    static std::string& LastAddress()
    {
        thread_local std::string address;
        return address;
    }

    void Write(const std::string& line)
    {
        const std::lock_guard lock(mutex_);
        // On a terminal the progress line is cleared first; it is drawn again with the next change.
        std::fprintf(err_, "%ssongsaver: %s\n", clearBar_ ? "\r\x1b[K" : "", EscapeServerText(line).c_str());
        std::fflush(err_);
    }

    std::FILE* const err_;
    const bool clearBar_;
    std::mutex mutex_;
};

} // namespace

int RunCommandLine(const RunOptions& options, const RunSetting& setting, std::atomic<bool>& cancel)
{
    // Every target is read before any request: a slip in the tenth line of a batch file is
    // one message, not nine users saved and a surprise.
    std::vector<Target> targets;
    const auto read = [&](const std::string& typed) {
        TargetReading reading = ReadTarget(typed, setting.host);
        if (!reading.target) {
            PrintError(setting.err, reading.error);
            return false;
        }
        targets.push_back(std::move(*reading.target));
        return true;
    };
    for (const std::string& typed : options.targets) {
        if (!read(typed))
            return BadRequest;
    }
    for (const std::string& file : options.batchFiles) {
        const BatchReading batch = ReadBatchFile(file, setting.in);
        if (!batch.error.empty()) {
            PrintError(setting.err, batch.error);
            return BadRequest;
        }
        for (const std::string& typed : batch.entries) {
            if (!read(typed))
                return BadRequest;
        }
    }
    targets = UniqueTargets(targets);
    if (targets.empty()) {
        PrintError(setting.err, Tr(QT_TRANSLATE_NOOP("cli", "没有要保存的用户或歌曲")));
        return BadRequest;
    }

    // The folder is settled before any request: a folder that cannot take songs is one line,
    // not a lookup and a whole collection followed by every song failing. A simulation writes
    // nothing, so it makes no folder either.
    std::error_code noWorkingFolder;
    const std::filesystem::path folder = library::ResolveFolder(options.folder.value_or(setting.defaultFolder),
        std::filesystem::current_path(noWorkingFolder), QDir::homePath().toStdString());
    if (!options.simulate) {
        const library::FolderCheck check = library::PrepareDownloadFolder(folder);
        if (!check.usable) {
            std::fprintf(setting.err, "songsaver: %s%s：%s\n", Tr(QT_TRANSLATE_NOOP("cli", "无法使用文件夹 ")).c_str(),
                folder.c_str(), check.reason.c_str());
            return FolderUnusable;
        }
    }

    const service::RetryPolicy& base = setting.retries != nullptr ? *setting.retries : service::StandardRetries();
    VerboseLog verbose(setting.err,
        setting.output == ConsoleControls::Output::Bar && !options.quiet && !options.json
            && ::isatty(::fileno(setting.err)) == 1);
    service::RetryPolicy retries = base;
    if (options.verbose) {
        retries.wait = [&verbose, &base](std::chrono::milliseconds pause, const std::atomic<bool>* stop) {
            verbose.Pause(pause);
            return base.wait ? base.wait(pause, stop) : service::PauseUnlessCancelled(pause, stop);
        };
    }
    http::RunSettings transfer;
    transfer.proxy = options.proxy;
    if (options.limitRate > 0)
        transfer.rateCap = std::make_shared<http::RateCap>(options.limitRate);
    transfer.receivedBytes = std::make_shared<std::atomic<std::int64_t>>(0);
    if (options.verbose)
        transfer.onRequestEnd = [&verbose](const http::RequestRecord& record) { verbose.Request(record); };
    Run run { options, setting, cancel, retries, folder, targets.size() > 1 && options.subfolders,
        transfer.receivedBytes };
    const http::RunSettingsScope scope(std::move(transfer));

    // Users one after the other; the run's status is the worst of theirs.
    int worst = AllSaved;
    for (const Target& target : targets) {
        const int status = target.kind == Target::Kind::User ? RunUser(target, run) : RunSong(target, run);
        if (status == Interrupted || status == OutputClosed)
            return status;
        worst = std::max(worst, status);
    }
    return worst;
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
