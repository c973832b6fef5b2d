// SPDX-License-Identifier: MIT
#pragma once

#include "flows/memory_controls.h"
#include "flows/song_download_run.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

/// Whether a song's status says it failed: "下载失败" or "解析失败", with or without a reason.
bool IsFailedStatus(const text::Text& status);

/// Text from the server (nickname, titles, reasons, addresses) as it may go to a terminal:
/// C0 controls and DEL as "\xHH", C1 controls and the characters that reorder or separate
/// lines (bidirectional overrides, embeddings, isolates and marks, line and paragraph
/// separators) as "\u{HHHH}", and bytes that are not UTF-8 as "\xHH". Anything else is kept,
/// so that a title in any script reads as it is, while ESC ] 0 ; can no longer set the
/// terminal's title nor ESC [ 2 J clear its screen.
std::string EscapeServerText(std::string_view utf8);

/// "12.3 MiB" and the like, for the progress line.
std::string ByteCountText(std::int64_t bytes);

/// The controls of a run without a window: the song list lives in memory, and what the
/// window's status bar and message boxes would show goes to the console. Any thread may call
/// it, as the download's request threads do.
class ConsoleControls : public flows::MemoryControls {
public:
    enum class Output {
        /// One progress bar line per phase, drawn over itself: the output is a terminal.
        Bar,
        /// Each status text on a line of its own: the output is a file or a pipe.
        Lines,
        /// Nothing but the messages.
        Quiet,
    };

    /// Progress goes to out, messages to err (UTF-8). Both must outlive the object.
    ConsoleControls(text::Text uid, std::filesystem::path folder, Output output, std::FILE* out, std::FILE* err);

    /// The collection starts; its bar counts listed songs against songTotal.
    void BeginCollection(std::int32_t songTotal);
    /// The download starts; its bar counts ended songs against the list.
    void BeginDownload();
    /// Ends the bar of the phase that runs, so that the next output starts on a line of its own.
    void EndPhase();
    /// A line of progress output (UTF-8); nothing when quiet.
    void Say(const std::string& line);
    /// The messages shown so far, in order.
    std::vector<text::Text> Messages() const;

    /// Songs whose status cell said they failed (each told on the error output as it failed).
    int FailedSongs() const;

    int AppendSongRow() override;
    void SetSongCell(int row, int column, const text::Text& cellText) override;
    void SetStatusText(const text::Text& status) override;
    void ShowMessage(const text::Text& message) override;

    /// Each song that ends, and each one a simulation lists, as one JSON object a line on the
    /// output (see SongJsonLine); progress is then not shown.
    void SetJsonOutput(bool json);
    /// The run's count of bytes received, for the progress line's bytes, speed and time left.
    void SetReceivedBytes(std::shared_ptr<const std::atomic<std::int64_t>> bytes);
    /// How many rows ended which way so far, kept as their statuses change.
    flows::RunCounts Counts() const;
    /// The JSON line of row with the status word given ("saved", "already-saved", "failed",
    /// "listed"): type, uid, serial, title, shareId, address, status, file, size, reason.
    std::string SongJsonLine(int row, std::string_view status);
    /// Writes a whole line to the output, between bar redraws.
    void WriteLine(const std::string& line);
    /// Ends a bar line on the terminal, if one is drawn, so that the error output starts on a
    /// line of its own.
    void BreakBar();

    void SetSongFile(int row, const std::string& fileName) override;

    /// What to do when writing to the output fails (its reader closed the pipe): called once,
    /// and nothing more is written there. Messages still go to the error output.
    void OnOutputClosed(std::function<void()> stop);
    /// Whether writing to the output failed.
    bool OutputClosed() const;

private:
    /// Writes to the output unless it failed before; a failure is noted and told once.
    void WriteOutLocked(const std::string& text);

    enum class Phase { None, Collection, Download };

    // Draws the bar when it is due (or always when forced); the caller holds consoleMutex_.
    void DrawLocked(bool force);
    // Ends the bar's line when one is drawn; the caller holds consoleMutex_.
    void EndBarLocked();

    const Output output_;
    std::FILE* const out_;
    std::FILE* const err_;
    bool outputClosed_ = false;
    int failedSongs_ = 0;
    std::function<void()> onOutputClosed_;
    // Serialises everything written to the console, which request threads share.
    mutable std::mutex consoleMutex_;
    std::atomic<Phase> phase_ { Phase::None };
    std::int32_t songTotal_ = 0;
    // The status of each row as the counters last counted it.
    enum class RowEnd : std::uint8_t { Open, Done, Failed, AlreadySaved };
    std::vector<RowEnd> rowEnds_;
    flows::RunCounts counts_;
    std::vector<std::string> fileNames_;
    std::atomic<bool> json_ { false };
    std::shared_ptr<const std::atomic<std::int64_t>> receivedBytes_;
    // The download's start, its bytes then and the songs fetched since, for the time left.
    std::chrono::steady_clock::time_point downloadStart_ {};
    std::int64_t bytesAtStart_ = 0;
    int alreadySavedAtStart_ = 0;
    // Recent (time, bytes) readings, for a speed that follows the last seconds.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> speedSamples_;
    bool barDrawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_ {};
    std::vector<text::Text> messages_;
};

/// The bar's line for done of total: "label [#####-----] done/total" and the rest after it.
std::string BarLine(const std::string& label, int done, int total, const std::string& rest);

} // namespace cli
