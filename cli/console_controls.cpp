// SPDX-License-Identifier: MIT
#include "cli/console_controls.h"

#include "flows/song_download_run.h"
#include "text/code_page.h"
#include "text/utf8.h"
#include "json/json_text.h"
#include "json/json_value.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cinttypes>
#include <filesystem>

namespace cli {
namespace {

// How often the bar is drawn again at most: fast enough to look alive, slow enough that a run
// of many small songs does not spend its time on the terminal.
constexpr std::chrono::milliseconds DrawInterval { 100 };
// The bar has 30 cells; BarLine fills done * 30 / total of them, so 7 of 20 songs gives 10 '#' and
// 20 '-'.
constexpr int BarWidth = 30;

// The program's own words, marked for a later translation; zh_CN is the source language.
std::string Tr(const char* source)
{
    // Qt's translate returns the source text itself when no translation for the "cli" context is
    // loaded, so the bar's labels stay readable without one.
    return QCoreApplication::translate("cli", source).toStdString();
}

} // namespace

// Matched by prefix, not equality, because a failed status carries its reason after the fixed
// words, while done and saved statuses are compared whole in SetSongCell.
bool IsFailedStatus(const text::Text& status)
{
    // Built once, on the first call, from the flows' UTF-8 constants.
    static const text::Text downloadFailed = text::Utf8StringToText(flows::DownloadFailedStatusUtf8);
    static const text::Text collectFailed = text::Utf8StringToText(flows::CollectFailedStatusUtf8);
    return status.starts_with(downloadFailed) || status.starts_with(collectFailed);
}

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; length 0 when the bytes
// there are no well-formed sequence (text::Utf8CharacterLength's strict reading).
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text, std::size_t at)
{
    // A malformed or cut-off sequence gives 0 here, and the caller then escapes a single byte and
    // resumes at the next one.
    const std::size_t length = text::Utf8CharacterLength(text.substr(at));
    if (length == 0)
        return { 0, 0 };
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // The lead byte keeps 7, 5, 4 or 3 bits for 1 to 4 bytes; each byte after it keeps 6.
    static constexpr unsigned char LeadBits[] = { 0, 0x7F, 0x1F, 0x0F, 0x07 };
    // Worked example: "é" is C3 A9, length 2; C3 & 1F is 0x03, then (0x03 << 6) | (A9 & 3F = 0x29)
    // gives 0xE9.
    char32_t point = byte(0) & LeadBits[length];
    for (std::size_t i = 1; i < length; ++i)
        point = (point << 6) | (byte(i) & 0x3F);
    return { point, length };
}

// Characters that move text around or start lines of their own without being control codes.
bool IsLayoutControl(char32_t point)
{
    // Arabic letter mark, left-to-right and right-to-left marks, the line and paragraph
    // separators, the bidi embeddings and overrides (2028–202E), and the bidi isolates
    // (2066–2069).
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x2028 && point <= 0x202E)
        || (point >= 0x2066 && point <= 0x2069);
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    // Upper-case hex, zero-padded to at least digits places: Hex(0x1B, 2) is "1B" and Hex(0x202E,
    // 4) is "202E"; a wider value keeps all of its digits.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

} // namespace

std::string EscapeServerText(std::string_view utf8)
{
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto [point, length] = DecodeUtf8(utf8, at);
        // Only one byte is consumed, so a broken sequence costs just its first byte and decoding
        // picks up again right after it.
        if (length == 0) {
            shown += "\\x" + Hex(static_cast<unsigned char>(utf8[at]), 2);
            ++at;
            continue;
        }
        if (point < 0x20 || point == 0x7F)
            shown += "\\x" + Hex(point, 2);
        else if ((point >= 0x80 && point <= 0x9F) || IsLayoutControl(point))
            shown += "\\u{" + Hex(point, 4) + "}";
        else
            shown.append(utf8.substr(at, length));
        at += length;
    }
    return shown;
}

// Binary units up to TiB, one decimal place: 1536 gives "1.5 KiB", 1023 gives "1023 B", and a
// negative count shows as "0 B".
std::string ByteCountText(std::int64_t bytes)
{
    constexpr const char* Units[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    std::size_t unit = 0;
    // unit + 1 < 5 stops the division at TiB, so very large counts show as thousands of TiB rather
    // than running past the table.
    while (value >= 1024 && unit + 1 < std::size(Units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Below 1 KiB the exact integer is printed instead of the divided double.
    if (unit == 0)
        std::snprintf(text, sizeof text, "%" PRId64 " B", std::max<std::int64_t>(bytes, 0));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    return text;
}

std::string BarLine(const std::string& label, int done, int total, const std::string& rest)
{
    const int shownTotal = std::max(total, 1);
    // shownTotal of at least 1 avoids division by zero when no total is known, and clamping done
    // keeps the bar at 30 cells. The numbers after it still show the raw done and total.
    const int filled = std::clamp(done, 0, shownTotal) * BarWidth / shownTotal;
    return label + " [" + std::string(static_cast<std::size_t>(filled), '#')
        + std::string(static_cast<std::size_t>(BarWidth - filled), '-') + "] " + std::to_string(done) + "/"
        + std::to_string(total) + rest;
}

// Output mode and the two streams are fixed here; json_ and receivedBytes_ are set later through
// their setters.
ConsoleControls::ConsoleControls(
    text::Text uid, std::filesystem::path folder, Output output, std::FILE* out, std::FILE* err)
    : MemoryControls(std::move(uid), std::move(folder))
    , output_(output)
    , out_(out)
    , err_(err)
{
}

// A bar left from an earlier phase is closed with a newline first; the forced draw shows 0/total
// at once instead of waiting for the first row.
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
    // These baselines make speed, bytes and time left cover only this download, not bytes received
    // or songs found saved before it.
    downloadStart_ = std::chrono::steady_clock::now();
    bytesAtStart_ = receivedBytes_ ? receivedBytes_->load() : 0;
    alreadySavedAtStart_ = counts_.alreadySaved;
    speedSamples_.clear();
    DrawLocked(true);
}

// A last forced draw shows the final counts, then the newline keeps that bar on screen;
// Phase::None stops any later draws.
void ConsoleControls::EndPhase()
{
    const std::lock_guard lock(consoleMutex_);
    DrawLocked(true);
    EndBarLocked();
    phase_ = Phase::None;
}

void ConsoleControls::Say(const std::string& line)
{
    // Said lines are dropped when quiet or when printing JSON, so neither mode gets free text on
    // out.
    if (output_ == Output::Quiet || json_)
        return;
    const std::lock_guard lock(consoleMutex_);
    EndBarLocked();
    WriteOutLocked(EscapeServerText(line) + "\n");
}

// Unlike Say, written in every output mode and not escaped, so only the program's own text should
// come here.
void ConsoleControls::WriteLine(const std::string& line)
{
    const std::lock_guard lock(consoleMutex_);
    EndBarLocked();
    WriteOutLocked(line + "\n");
}

void ConsoleControls::BreakBar()
{
    const std::lock_guard lock(consoleMutex_);
    EndBarLocked();
}

// Returns a copy, so callers can read it while other threads go on adding messages.
std::vector<text::Text> ConsoleControls::Messages() const
{
    const std::lock_guard lock(consoleMutex_);
    return messages_;
}

void ConsoleControls::SetJsonOutput(bool json)
{
    const std::lock_guard lock(consoleMutex_);
    json_ = json;
}

void ConsoleControls::SetReceivedBytes(std::shared_ptr<const std::atomic<std::int64_t>> bytes)
{
    const std::lock_guard lock(consoleMutex_);
    receivedBytes_ = std::move(bytes);
}

flows::RunCounts ConsoleControls::Counts() const
{
    const std::lock_guard lock(consoleMutex_);
    return counts_;
}

// The base class adds the row outside the lock; max keeps the count from shrinking if calls finish
// out of order.
int ConsoleControls::AppendSongRow()
{
    const int row = MemoryControls::AppendSongRow();
    const std::lock_guard lock(consoleMutex_);
    counts_.rows = std::max(counts_.rows, row + 1);
    DrawLocked(false);
    return row;
}

// Negative rows are ignored; rows never given a name keep an empty name, which SongJsonLine turns
// into a null "file".
void ConsoleControls::SetSongFile(int row, const std::string& fileName)
{
    if (row < 0)
        return;
    const std::lock_guard lock(consoleMutex_);
    if (fileNames_.size() <= static_cast<std::size_t>(row))
        fileNames_.resize(static_cast<std::size_t>(row) + 1);
    fileNames_[static_cast<std::size_t>(row)] = fileName;
}

namespace {

json::Utf16 Utf16OfUtf8(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

} // namespace

// Builds one compact JSON object for a finished row. The reason comes from the status tip, or else
// from the text after the full-width colon in the status cell. The size is read from the saved
// file, and is 0 when there is no file or it cannot be read.
std::string ConsoleControls::SongJsonLine(int row, std::string_view status)
{
    const flows::SongKey key = SongKeyOf(row);
    const text::Text serial = SongCell(row, flows::SerialColumn);
    const text::Text statusCell = SongCell(row, flows::StatusColumn);
    std::string reason;
    if (status == "failed") {
        const text::Text tip = SongCellTip(row, flows::StatusColumn);
        reason = text::TextToUtf8(tip);
        const std::string cell = text::TextToUtf8(statusCell);
        if (reason.empty() && cell.find("：") != std::string::npos)
            reason = cell.substr(cell.find("：") + std::string("：").size());
    }
    std::string fileName;
    {
        const std::lock_guard lock(consoleMutex_);
        if (row >= 0 && static_cast<std::size_t>(row) < fileNames_.size())
            fileName = fileNames_[static_cast<std::size_t>(row)];
    }
    double size = 0;
    if (!fileName.empty()) {
        std::error_code error;
        // The error_code overload reports a missing or unreadable file instead of throwing.
        const auto bytes = std::filesystem::file_size(FolderPath() / fileName, error);
        size = error ? 0.0 : static_cast<double>(bytes);
    }
    // Only 1–9 ASCII digits become a JSON number ("0012" gives 12), so stod always gets a whole
    // number it can hold exactly; anything else stays a string.
    bool number = !serial.empty() && serial.size() < 10;
    for (const char c : serial)
        number = number && c >= '0' && c <= '9';
    json::JsonObject object;
    object.Set(u"type", json::JsonValue::MakeString(u"song"));
    // Rows whose key has no uid take this run's own uid.
    object.Set(u"uid", json::JsonValue::MakeString(json::TextToUtf16String(key.uid.empty() ? UidText() : key.uid)));
    object.Set(u"serial",
        number ? json::JsonValue::MakeNumber(std::stod(serial))
               : json::JsonValue::MakeString(json::TextToUtf16String(serial)));
    object.Set(u"title", json::JsonValue::MakeString(json::TextToUtf16String(SongCell(row, flows::TitleColumn))));
    object.Set(u"shareId", json::JsonValue::MakeString(json::TextToUtf16String(key.shareId)));
    object.Set(u"address", json::JsonValue::MakeString(json::TextToUtf16String(SongCell(row, flows::AddressColumn))));
    object.Set(u"status", json::JsonValue::MakeString(Utf16OfUtf8(std::string(status))));
    object.Set(
        u"file", fileName.empty() ? json::JsonValue::MakeNull() : json::JsonValue::MakeString(Utf16OfUtf8(fileName)));
    object.Set(u"size", json::JsonValue::MakeNumber(size));
    object.Set(
        u"reason", reason.empty() ? json::JsonValue::MakeNull() : json::JsonValue::MakeString(Utf16OfUtf8(reason)));
    const json::Utf16 line = json::Stringify(json::JsonValue::MakeObject(std::move(object)));
    // Converted back to UTF-8 through QString, since the JSON serializer works in UTF-16.
    return QString::fromStdU16String(line).toStdString();
}

void ConsoleControls::SetSongCell(int row, int column, const text::Text& cellText)
{
    // The base cell is stored first, so the SongCell and SongCellTip reads below see the new
    // status.
    MemoryControls::SetSongCell(row, column, cellText);
    if (column != flows::StatusColumn || row < 0)
        return;
    static const text::Text done = text::Utf8StringToText(flows::DownloadDoneStatusUtf8);
    static const text::Text saved = text::Utf8StringToText(flows::AlreadySavedStatusUtf8);
    const bool failed = IsFailedStatus(cellText);
    // Failed is tested first, by prefix; done and already-saved need exact matches, and any other
    // status counts as still open.
    const RowEnd end = failed ? RowEnd::Failed
        : cellText == done    ? RowEnd::Done
        : cellText == saved   ? RowEnd::AlreadySaved
                              : RowEnd::Open;
    // A JSON line is made before the lock: it reads cells and the file's size.
    std::string jsonLine;
    // Rows that fail while the list is made get their lines once the list is whole, when
    // their share id is known too.
    if (json_ && end != RowEnd::Open && phase_ == Phase::Download)
        jsonLine = SongJsonLine(row,
            end == RowEnd::Failed     ? "failed"
                : end == RowEnd::Done ? "saved"
                                      : "already-saved");
    // SongJsonLine takes consoleMutex_ itself for the file names, so it has already run before
    // this lock is taken.
    const std::lock_guard lock(consoleMutex_);
    // The counters follow each row's status as it changes, so that drawing the bar never has to
    // go through the whole list.
    if (rowEnds_.size() <= static_cast<std::size_t>(row))
        rowEnds_.resize(static_cast<std::size_t>(row) + 1, RowEnd::Open);
    // Each row's last state is kept so that a change moves one count to another. A row that goes
    // from failed to done gives failed -1 and done +1, and setting the same state twice changes
    // nothing.
    RowEnd& was = rowEnds_[static_cast<std::size_t>(row)];
    const auto count = [this](RowEnd which) -> int* {
        switch (which) {
        case RowEnd::Done:
            return &counts_.done;
        case RowEnd::Failed:
            return &counts_.failed;
        case RowEnd::AlreadySaved:
            return &counts_.alreadySaved;
        case RowEnd::Open:
            break;
        }
        return nullptr;
    };
    if (was != end) {
        if (int* before = count(was))
            --*before;
        if (int* now = count(end))
            ++*now;
        was = end;
    }
    counts_.rows = std::max(counts_.rows, row + 1);
    if (!jsonLine.empty()) {
        EndBarLocked();
        WriteOutLocked(jsonLine + "\n");
    }
    if (failed) {
        // Every failed song is named with its reason and address, also when quiet: the one
        // thing a user of a script must learn.
        const text::Text tip = SongCellTip(row, column);
        // The cell holds the reason in brief; the tip, when there is one, holds all of it.
        std::string status = text::TextToUtf8(cellText);
        if (!tip.empty())
            status = status.substr(0, status.find("：")) + "：" + text::TextToUtf8(tip);
        const std::string address = text::TextToUtf8(SongCell(row, flows::AddressColumn));
        const std::string line = "songsaver: "
            + EscapeServerText(text::TextToUtf8(SongCell(row, flows::TitleColumn)) + "：" + status
                + (address.empty() ? "" : " " + address))
            + "\n";
        EndBarLocked();
        std::fputs(line.c_str(), err_);
        std::fflush(err_);
        // Counts each failed status written, separately from counts_.failed, which follows the
        // rows' current states.
        ++failedSongs_;
        // Forced, so the bar comes back right under the error line instead of waiting out the draw
        // interval.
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

// No EndBarLocked here: status lines are only written in Lines mode, where DrawLocked never draws
// a bar.
void ConsoleControls::SetStatusText(const text::Text& status)
{
    MemoryControls::SetStatusText(status);
    if (output_ != Output::Lines || json_)
        return;
    const std::lock_guard lock(consoleMutex_);
    WriteOutLocked(EscapeServerText(text::TextToUtf8(status)) + "\n");
}

// Messages go to err in every mode, quiet and JSON included, and are also kept for Messages().
void ConsoleControls::ShowMessage(const text::Text& message)
{
    const std::lock_guard lock(consoleMutex_);
    messages_.push_back(message);
    EndBarLocked();
    // The flows' messages are the program's own texts, marked for translation where made; the
    // reasons in them may come from the server.
    const std::string shown = QCoreApplication::translate("SongSaver", text::TextToUtf8(message).c_str()).toStdString();
    std::fprintf(err_, "songsaver: %s\n", EscapeServerText(shown).c_str());
    std::fflush(err_);
}

// Draws only in Bar mode outside JSON and during a phase. Unforced calls are limited to one every
// 100 ms, and forced ones redraw at once.
void ConsoleControls::DrawLocked(bool force)
{
    if (output_ != Output::Bar || json_ || phase_ == Phase::None)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn_ < DrawInterval)
        return;
    lastDrawn_ = now;
    std::string line;
    if (phase_ == Phase::Collection) {
        line = BarLine(Tr(QT_TRANSLATE_NOOP("cli", "解析歌曲")), counts_.rows, songTotal_, "");
    } else {
        std::string rest;
        if (receivedBytes_) {
            const std::int64_t bytes = receivedBytes_->load() - bytesAtStart_;
            // Samples older than 3 s are dropped, but two are always kept; speed is the bytes
            // since the oldest one over its age. For example, 1 MiB a second ago and 3 MiB now
            // gives "2.0 MiB/s".
            speedSamples_.emplace_back(now, bytes);
            while (speedSamples_.size() > 2 && now - speedSamples_.front().first > std::chrono::seconds(3))
                speedSamples_.pop_front();
            rest += "  " + ByteCountText(bytes);
            const double seconds = std::chrono::duration<double>(now - speedSamples_.front().first).count();
            // Below half a second the sample span is too short for a steady speed, so none is
            // shown.
            if (seconds >= 0.5)
                rest += "  "
                    + ByteCountText(
                        static_cast<std::int64_t>(static_cast<double>(bytes - speedSamples_.front().second) / seconds))
                    + "/s";
        }
        // Time left from the pace of the songs fetched so far; songs found saved cost nothing.
        const int fetched = counts_.Ended() - (counts_.alreadySaved - alreadySavedAtStart_);
        const int left = counts_.rows - counts_.Ended();
        if (left > 0) {
            std::string eta = "--:--";
            if (fetched > 0) {
                const double perSong = std::chrono::duration<double>(now - downloadStart_).count() / fetched;
                const auto total = static_cast<std::int64_t>(perSong * left);
                char text[32];
                // Minutes are not capped at 59, so long waits show as "75:00" rather than hours.
                std::snprintf(text, sizeof text, "%" PRId64 ":%02d", total / 60, static_cast<int>(total % 60));
                eta = text;
            }
            rest += "  " + Tr(QT_TRANSLATE_NOOP("cli", "剩余")) + " " + eta;
        }
        if (counts_.failed > 0)
            rest += "  " + Tr(QT_TRANSLATE_NOOP("cli", "失败")) + " " + std::to_string(counts_.failed);
        if (counts_.alreadySaved > 0)
            rest += "  " + Tr(QT_TRANSLATE_NOOP("cli", "已下载")) + " " + std::to_string(counts_.alreadySaved);
        line = BarLine(Tr(QT_TRANSLATE_NOOP("cli", "下载歌曲")), counts_.Ended(), counts_.rows, rest);
    }
    // Back to the line's start, the bar, and the rest of the line cleared.
    WriteOutLocked("\r" + line + "\x1b[K");
    barDrawn_ = true;
}

// The newline ends the bar's line, leaving it on screen and putting the next output on a fresh
// line; it is written only when a bar was drawn.
void ConsoleControls::EndBarLocked()
{
    if (!barDrawn_)
        return;
    WriteOutLocked("\n");
    barDrawn_ = false;
}

// The callback is later run from WriteOutLocked, while consoleMutex_ is held.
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
    // After the first failed write, all later output is dropped, so onOutputClosed_ runs only
    // once.
    if (outputClosed_)
        return;
    // A reader that went away (`songsaver ... | head -3`) closes the pipe: the write fails, and
    // the run stops as a Ctrl+C would, rather than going on saving songs nobody watches, or
    // dying in the middle of one.
    if (std::fputs(text.c_str(), out_) >= 0 && std::fflush(out_) == 0)
        return;
    // Set before the callback runs, so any write the stop causes is dropped instead of failing
    // again.
    outputClosed_ = true;
    if (onOutputClosed_)
        onOutputClosed_();
}

} // namespace cli
