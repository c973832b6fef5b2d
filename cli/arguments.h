// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

/// The most requests a run may keep in flight; more would only queue at the service.
inline constexpr int MaxJobs = 16;

/// What one command-line run does.
struct RunOptions {
    /// The users and songs asked for, as typed (UTF-8): UIDs and the service's homepage and
    /// play-page addresses, from the arguments and --uid, in their order.
    std::vector<std::string> targets;
    /// Files of further targets, one a line ("-": standard input), read when the run starts.
    std::vector<std::string> batchFiles;
    /// Where the songs go; none: the program's default folder.
    std::optional<std::filesystem::path> folder;
    /// Requests in flight at once, 1 to MaxJobs.
    int jobs = 4;
    /// No progress output; messages and errors still go to the error output.
    bool quiet = false;
    /// Each request, retry and failure told on the error output.
    bool verbose = false;
    /// Look up and list, save nothing.
    bool simulate = false;
    /// One JSON object a line on the output for each song and user, and no progress.
    bool json = false;
    /// With several users, each user's songs in a folder of their own inside the folder.
    bool subfolders = true;
    /// The proxy of every request ("host:port" or an http/https URL); empty: none.
    std::string proxy;
    /// Bytes per second the whole run receives at most; 0: no cap.
    std::int64_t limitRate = 0;
};

/// The least --limit-rate: below it a transfer would look stalled to the low-speed check.
inline constexpr std::int64_t MinLimitRate = 1024;

/// A rate as people write it: bytes per second, with "k"/"K" (1024) or "m"/"M" (1024 * 1024)
/// after it, a fraction allowed ("1.5M"); nullopt for anything else, zero or past 1 TiB/s.
std::optional<std::int64_t> ReadRate(const QString& text);

/// What the program was asked for.
struct Invocation {
    enum class Mode {
        /// No option of the command line: the window opens (Qt's own options go to Qt).
        Window,
        Run,
        Help,
        Version,
        /// Arguments the command line cannot use; error says why.
        BadArguments,
    };
    Mode mode = Mode::Window;
    RunOptions run;
    QString error;
};

/// Reads the arguments after the program's name. The window opens when every argument is one
/// of Qt's own options (-platform offscreen, -style, ...) with its value; anything else is the
/// command line's, so that a mistyped option is reported rather than ignored behind a window.
Invocation ReadArguments(const QStringList& arguments);

/// The text --help prints.
QString HelpText();

} // namespace cli
