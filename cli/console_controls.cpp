// SPDX-License-Identifier: MIT
#include "cli/console_controls.h"

#include "flows/song_download_run.h"
#include "text/code_page.h"

#include <QCoreApplication>

#include <algorithm>

namespace cli {
namespace {

// How often the bar is drawn again at most: fast enough to look alive, slow enough that a run
// of many small songs does not spend its time on the terminal.
constexpr std::chrono::milliseconds DrawInterval { 100 };
constexpr int BarWidth = 30;

// The program's own words, marked for a later translation; zh_CN is the source language.
std::string Tr(const char* source)
{
    return QCoreApplication::translate("cli", source).toStdString();
}

} // namespace

bool IsFailedStatus(const text::Text& status)
{
    static const text::Text downloadFailed = text::Utf8StringToText(flows::DownloadFailedStatusUtf8);
    static const text::Text collectFailed = text::Utf8StringToText(flows::CollectFailedStatusUtf8);
    return status.starts_with(downloadFailed) || status.starts_with(collectFailed);
}

std::string BarLine(const std::string& label, int done, int total, const std::string& rest)
{
    const int shownTotal = std::max(total, 1);
    const int filled = std::clamp(done, 0, shownTotal) * BarWidth / shownTotal;
    return label + " [" + std::string(static_cast<std::size_t>(filled), '#')
        + std::string(static_cast<std::size_t>(BarWidth - filled), '-') + "] " + std::to_string(done) + "/"
        + std::to_string(total) + rest;
}

ConsoleControls::ConsoleControls(
    text::Text uid, std::filesystem::path folder, Output output, std::FILE* out, std::FILE* err)
    : MemoryControls(std::move(uid), std::move(folder))
    , output_(output)
    , out_(out)
    , err_(err)
{
}

void ConsoleControls::BeginCollection(std::int32_t songTotal)
{
    const std::lock_guard lock(consoleMutex_);
    EndBarLocked();
    phase_ = Phase::Collection;
    songTotal_ = songTotal;
    DrawLocked(true);
}

void ConsoleControls::BeginDownload()
{
    const std::lock_guard lock(consoleMutex_);
    EndBarLocked();
    phase_ = Phase::Download;
    DrawLocked(true);
}

void ConsoleControls::EndPhase()
{
    const std::lock_guard lock(consoleMutex_);
    DrawLocked(true);
    EndBarLocked();
    phase_ = Phase::None;
}

void ConsoleControls::Say(const std::string& line)
{
    if (output_ == Output::Quiet)
        return;
    const std::lock_guard lock(consoleMutex_);
    EndBarLocked();
    WriteOutLocked(line + "\n");
}

std::vector<text::Text> ConsoleControls::Messages() const
{
    const std::lock_guard lock(consoleMutex_);
    return messages_;
}

int ConsoleControls::AppendSongRow()
{
    const int row = MemoryControls::AppendSongRow();
    const std::lock_guard lock(consoleMutex_);
    DrawLocked(false);
    return row;
}

void ConsoleControls::SetSongCell(int row, int column, const text::Text& cellText)
{
    MemoryControls::SetSongCell(row, column, cellText);
    if (column != flows::StatusColumn)
        return;
    const std::lock_guard lock(consoleMutex_);
    if (IsFailedStatus(cellText)) {
        // Every failed song is named with its reason and address, also when quiet: the one
        // thing a user of a script must learn.
        const text::Text tip = SongCellTip(row, column);
        // The cell holds the reason in brief; the tip, when there is one, holds all of it.
        std::string status = text::TextToUtf8(cellText);
        if (!tip.empty())
            status = status.substr(0, status.find("：")) + "：" + text::TextToUtf8(tip);
        const std::string address = text::TextToUtf8(SongCell(row, flows::AddressColumn));
        const std::string line = "songsaver: " + text::TextToUtf8(SongCell(row, flows::TitleColumn)) + "：" + status
            + (address.empty() ? "" : " " + address) + "\n";
        EndBarLocked();
        std::fputs(line.c_str(), err_);
        std::fflush(err_);
        ++failedSongs_;
        DrawLocked(true);
        return;
    }
    DrawLocked(false);
}

int ConsoleControls::FailedSongs() const
{
    const std::lock_guard lock(consoleMutex_);
    return failedSongs_;
}

void ConsoleControls::SetStatusText(const text::Text& status)
{
    MemoryControls::SetStatusText(status);
    if (output_ != Output::Lines)
        return;
    const std::lock_guard lock(consoleMutex_);
    WriteOutLocked(text::TextToUtf8(status) + "\n");
}

void ConsoleControls::ShowMessage(const text::Text& message)
{
    const std::lock_guard lock(consoleMutex_);
    messages_.push_back(message);
    EndBarLocked();
    // The flows' messages are the program's own texts, marked for translation where made.
    const std::string shown
        = QCoreApplication::translate("SongSaver", text::TextToUtf8(message).c_str()).toStdString();
    std::fprintf(err_, "songsaver: %s\n", shown.c_str());
    std::fflush(err_);
}

void ConsoleControls::DrawLocked(bool force)
{
    if (output_ != Output::Bar || phase_ == Phase::None)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn_ < DrawInterval)
        return;
    lastDrawn_ = now;
    std::string line;
    const std::vector<flows::SongRow> rows = Rows();
    const int count = static_cast<int>(rows.size());
    if (phase_ == Phase::Collection) {
        line = BarLine(Tr(QT_TRANSLATE_NOOP("cli", "解析歌曲")), count, songTotal_, "");
    } else {
        const text::Text done = text::Utf8StringToText(flows::DownloadDoneStatusUtf8);
        const text::Text saved = text::Utf8StringToText(flows::AlreadySavedStatusUtf8);
        flows::RunCounts counts;
        for (const flows::SongRow& row : rows) {
            const text::Text& status = row[flows::StatusColumn];
            counts.done += status == done ? 1 : 0;
            counts.failed += IsFailedStatus(status) ? 1 : 0;
            counts.alreadySaved += status == saved ? 1 : 0;
        }
        std::string rest;
        if (counts.failed > 0)
            rest += "  " + Tr(QT_TRANSLATE_NOOP("cli", "失败")) + " " + std::to_string(counts.failed);
        if (counts.alreadySaved > 0)
            rest += "  " + Tr(QT_TRANSLATE_NOOP("cli", "已下载")) + " " + std::to_string(counts.alreadySaved);
        line = BarLine(Tr(QT_TRANSLATE_NOOP("cli", "下载歌曲")), counts.Ended(), count, rest);
    }
    // Back to the line's start, the bar, and the rest of the line cleared.
    WriteOutLocked("\r" + line + "\x1b[K");
    barDrawn_ = true;
}

void ConsoleControls::EndBarLocked()
{
    if (!barDrawn_)
        return;
    WriteOutLocked("\n");
    barDrawn_ = false;
}

void ConsoleControls::OnOutputClosed(std::function<void()> stop)
{
    const std::lock_guard lock(consoleMutex_);
    onOutputClosed_ = std::move(stop);
}

bool ConsoleControls::OutputClosed() const
{
    const std::lock_guard lock(consoleMutex_);
    return outputClosed_;
}

void ConsoleControls::WriteOutLocked(const std::string& text)
{
    if (outputClosed_)
        return;
    // A reader that went away (`songsaver ... | head -3`) closes the pipe: the write fails, and
    // the run stops as a Ctrl+C would, rather than going on saving songs nobody watches, or
    // dying in the middle of one.
    if (std::fputs(text.c_str(), out_) >= 0 && std::fflush(out_) == 0)
        return;
    outputClosed_ = true;
    if (onOutputClosed_)
        onOutputClosed_();
}

} // namespace cli
