// SPDX-License-Identifier: MIT
// The command line's arguments: ReadArguments over argv. Each piece of the input (cut at 0xFF
// bytes) is one argument after the program's name, read as UTF-8 as a UTF-8 locale reads it.

#include "cli/arguments.h"
#include "tests/fuzz/fuzz_input.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {
namespace {

/// Enough arguments for every option, its value and a few more.
constexpr std::size_t MostArguments = 8;

// Turns one fuzz input into argv-style arguments. The count is one more than the number of 0xFF
// separators, capped at MostArguments. For example, "a\xFFb" gives a count of 2 and the arguments
// "a" and "b". Past the cap, the last piece keeps the rest of the input, separators included.
QStringList ArgumentsOf(std::string_view input)
{
    QStringList arguments;
    // An empty input gives no arguments rather than one empty argument, so the no-arguments case
    // below is reached.
    if (input.empty())
        return arguments;
    std::size_t count = 1;
    for (const char c : input)
        count += c == PieceSeparator ? 1 : 0;
    for (const std::string_view piece : SplitInput(input, std::min(count, MostArguments)))
        arguments << QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
    return arguments;
}

// Two invocations match when the mode, the error and each run option listed here are equal. It is
// used to check that a second read gives the same result.
bool SameInvocation(const cli::Invocation& a, const cli::Invocation& b)
{
    return a.mode == b.mode && a.error == b.error && a.run.targets == b.run.targets
        && a.run.batchFiles == b.run.batchFiles && a.run.folder == b.run.folder && a.run.jobs == b.run.jobs
        && a.run.quiet == b.run.quiet && a.run.verbose == b.run.verbose && a.run.simulate == b.run.simulate
        && a.run.json == b.run.json && a.run.subfolders == b.run.subfolders && a.run.proxy == b.run.proxy
        && a.run.limitRate == b.run.limitRate;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    using Mode = cli::Invocation::Mode;
    const QStringList arguments = ArgumentsOf(AsText(data, size));
    const cli::Invocation invocation = cli::ReadArguments(arguments);

    Require(invocation.mode >= Mode::Window && invocation.mode <= Mode::BadArguments, "the mode is one of the five");
    // This fails if ReadArguments gives a different result for the same list on a second call.
    Require(SameInvocation(invocation, cli::ReadArguments(arguments)), "the same arguments read the same way");
    if (arguments.isEmpty())
        Require(invocation.mode == Mode::Window, "no arguments open the window");
    // A refused invocation ends the checks here, so only accepted ones reach the error and run
    // checks.
    if (invocation.mode == Mode::BadArguments) {
        Require(!invocation.error.isEmpty(), "refused arguments say why");
        return 0;
    }
    Require(invocation.error.isEmpty(), "accepted arguments carry no error");
    // Modes other than Run are not checked for run options.
    if (invocation.mode != Mode::Run)
        return 0;
    const cli::RunOptions& run = invocation.run;
    Require(!run.targets.empty() || !run.batchFiles.empty(), "a run has something to do");
    for (const std::string& target : run.targets) {
        Require(!target.empty(), "a run's target is not empty");
        // Trimming through QString catches any blank that Qt counts as whitespace, not only ASCII
        // spaces.
        Require(QString::fromStdString(target).trimmed().toStdString() == target, "a target has no blanks around it");
    }
    Require(!(run.quiet && run.verbose), "a run is not both quiet and verbose");
    Require(run.limitRate >= 0, "a run's rate cap is none or positive");
    // Whatever number the arguments gave, jobs must end up within 1 to cli::MaxJobs.
    Require(invocation.run.jobs >= 1 && invocation.run.jobs <= cli::MaxJobs, "a run's job count is within its range");
    Require(!invocation.run.folder || !invocation.run.folder->empty(), "a run's folder, when given, names one");
    return 0;
}
