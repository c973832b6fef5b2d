// SPDX-License-Identifier: MIT
#pragma once

#include "cli/arguments.h"
#include "cli/console_controls.h"
#include "service/retry.h"
#include "text/byte_set.h"

#include <atomic>
#include <filesystem>

namespace cli {

/// The exit statuses of a run.
enum ExitStatus : int {
    /// Every song of the user is in the folder: saved now or by an earlier run.
    AllSaved = 0,
    /// Some songs could not be listed or saved; a later run goes on with them.
    SomeFailed = 1,
    /// Arguments the command line cannot use, a UID the service does not know, or a folder the
    /// songs cannot go into (said before any request).
    BadRequest = 2,
    FolderUnusable = BadRequest,
    /// Stopped by Ctrl+C: the shell's 128 + SIGINT.
    Interrupted = 130,
    /// Stopped because the output's reader went away (a closed pipe), as cleanly as by Ctrl+C:
    /// the shell's 128 + SIGPIPE, which a pipeline expects of a writer whose reader left.
    OutputClosed = 141,
};

/// What a run needs besides its options.
struct RunSetting {
    /// The service host (host or host:port).
    text::Text host;
    /// The folder when the options name none.
    std::filesystem::path defaultFolder;
    ConsoleControls::Output output = ConsoleControls::Output::Lines;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    /// Where a batch file named "-" is read from.
    std::FILE* in = stdin;
    /// How each request is tried again; null: the program's own (StandardRetries).
    const service::RetryPolicy* retries = nullptr;
};

/// The whole job of the window's three buttons in a row, without a window: the lookup, the
/// collection of every song and the download into the folder, with the window's index and
/// file names. Returns soon after cancel turns true (Interrupted), the folder left as a
/// stopped download in the window leaves it. A failed write to the output (its reader closed
/// the pipe) turns cancel on and ends the run the same way, with OutputClosed.
/// Several targets are done one after the other, each user's songs in a folder of their own
/// unless options.subfolders is off; the status is the worst of theirs (an interrupted or
/// closed output ends the run at once with its own).
int RunCommandLine(const RunOptions& options, const RunSetting& setting, std::atomic<bool>& cancel);

/// Parses the arguments after the program's name and does what they ask, printing help,
/// version and argument errors itself; Ctrl+C stops a run cleanly. Needs a QCoreApplication.
/// Not for Invocation::Mode::Window.
int RunInvocation(const Invocation& invocation, const text::Text& host, const std::filesystem::path& defaultFolder);

} // namespace cli
