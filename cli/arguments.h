// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace cli {

/// The most requests a run may keep in flight; more would only queue at the service.
inline constexpr int MaxJobs = 16;

/// What one command-line run does.
struct RunOptions {
    /// The UID as typed (UTF-8).
    std::string uid;
    /// Where the songs go; none: the program's default folder.
    std::optional<std::filesystem::path> folder;
    /// Requests in flight at once, 1 to MaxJobs.
    int jobs = 4;
    /// No progress output; messages and errors still go to the error output.
    bool quiet = false;
};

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
