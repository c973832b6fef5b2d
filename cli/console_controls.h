// SPDX-License-Identifier: MIT
#pragma once

#include "flows/memory_controls.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

/// Whether a song's status says it failed: "下载失败" or "解析失败", with or without a reason.
bool IsFailedStatus(const text::Text& status);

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
    Phase phase_ = Phase::None;
    std::int32_t songTotal_ = 0;
    bool barDrawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_ {};
    std::vector<text::Text> messages_;
};

/// The bar's line for done of total: "label [#####-----] done/total" and the rest after it.
std::string BarLine(const std::string& label, int done, int total, const std::string& rest);

} // namespace cli
