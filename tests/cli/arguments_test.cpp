// SPDX-License-Identifier: MIT
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Mode = cli::Invocation::Mode;

struct ArgumentCase {
    const char* label;
    QStringList arguments;
    Mode mode;
    // For Run: what the options come out as.
    std::string uid = {};
    std::optional<std::string> folder = std::nullopt;
    int jobs = 4;
    bool quiet = false;
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.label;
}

class Arguments : public testing::TestWithParam<ArgumentCase> { };

TEST_P(Arguments, ChooseTheModeAndOptions)
{
    const ArgumentCase& c = GetParam();
    const cli::Invocation invocation = cli::ReadArguments(c.arguments);
    ASSERT_EQ(invocation.mode, c.mode) << invocation.error.toStdString();
    if (c.mode == Mode::BadArguments) {
        EXPECT_FALSE(invocation.error.isEmpty());
        return;
    }
    if (c.mode != Mode::Run)
        return;
    EXPECT_EQ(invocation.run.uid, c.uid);
    EXPECT_EQ(invocation.run.folder.has_value(), c.folder.has_value());
    if (c.folder) {
        EXPECT_EQ(invocation.run.folder->string(), *c.folder);
    }
    EXPECT_EQ(invocation.run.jobs, c.jobs);
    EXPECT_EQ(invocation.run.quiet, c.quiet);
}

INSTANTIATE_TEST_SUITE_P(Cases, Arguments,
    testing::Values(
        // The window: nothing, or Qt's own options only.
        ArgumentCase { "nothing", {}, Mode::Window },
        ArgumentCase { "qt platform", { "-platform", "offscreen" }, Mode::Window },
        ArgumentCase { "qt options with values and flags", { "--platform=xcb", "-style", "fusion", "-reverse" },
            Mode::Window },
        // A run.
        ArgumentCase { "uid", { "--uid", "demo25" }, Mode::Run, "demo25" },
        ArgumentCase { "every option", { "--uid=demo25", "--folder", "/tmp/歌曲", "--jobs", "8", "--quiet" },
            Mode::Run, "demo25", "/tmp/歌曲", 8, true },
        ArgumentCase { "uid with blanks around", { "--uid", " demo25 " }, Mode::Run, "demo25" },
        ArgumentCase { "one job", { "--uid", "u", "--jobs", "1" }, Mode::Run, "u", std::nullopt, 1 },
        ArgumentCase { "most jobs", { "--uid", "u", "--jobs", "16" }, Mode::Run, "u", std::nullopt, 16 },
        // Help and version win over the rest.
        ArgumentCase { "help", { "--help" }, Mode::Help },
        ArgumentCase { "short help", { "-h" }, Mode::Help },
        ArgumentCase { "help with a run", { "--uid", "u", "--help" }, Mode::Help },
        ArgumentCase { "version", { "--version" }, Mode::Version },
        // Mistakes are reported, never a window that ignores them.
        ArgumentCase { "unknown option", { "--bogus" }, Mode::BadArguments },
        ArgumentCase { "a bare word", { "demo25" }, Mode::BadArguments },
        ArgumentCase { "uid without its value", { "--uid" }, Mode::BadArguments },
        ArgumentCase { "empty uid", { "--uid", "" }, Mode::BadArguments },
        ArgumentCase { "blank uid", { "--uid", "   " }, Mode::BadArguments },
        ArgumentCase { "no uid", { "--folder", "/tmp/x" }, Mode::BadArguments },
        ArgumentCase { "two uids", { "--uid", "a", "--uid", "b" }, Mode::BadArguments },
        ArgumentCase { "empty folder", { "--uid", "u", "--folder", "" }, Mode::BadArguments },
        ArgumentCase { "no jobs", { "--uid", "u", "--jobs", "0" }, Mode::BadArguments },
        ArgumentCase { "too many jobs", { "--uid", "u", "--jobs", "17" }, Mode::BadArguments },
        ArgumentCase { "jobs not a number", { "--uid", "u", "--jobs", "four" }, Mode::BadArguments },
        ArgumentCase { "negative jobs", { "--uid", "u", "--jobs", "-3" }, Mode::BadArguments },
        ArgumentCase { "qt option beside a run", { "-platform", "offscreen", "--uid", "u" }, Mode::BadArguments }));

TEST(HelpText, NamesEveryOptionAndTheExitStatuses)
{
    const QString help = cli::HelpText();
    for (const char* word : { "--uid", "--folder", "--jobs", "--quiet", "--help", "--version", "130" })
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
}

} // namespace
