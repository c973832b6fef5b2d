// SPDX-License-Identifier: MIT
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Mode = cli::Invocation::Mode;

// Cases are filled by position, so a case that sets a later field (the proxy, say) lists every
// field before it. The defaults describe a run with only targets: no folder, 4 jobs, not quiet, no
// extra switches, no batch files, no proxy, no rate limit.
struct ArgumentCase {
    const char* label;
    QStringList arguments;
    Mode mode;
    // For Run: what the options come out as.
    std::vector<std::string> targets = {};
    // nullopt means the run's folder is expected to be absent, not empty.
    std::optional<std::string> folder = std::nullopt;
    int jobs = 4;
    bool quiet = false;
    // Switches beyond the first ones: "v" verbose, "s" simulate, "j" json, "n" no subfolders.
    std::string switches = {};
    // Batch files are kept in the order given, with "-" kept as written.
    std::vector<std::string> batchFiles = {};
    std::string proxy = {};
    // The parsed rate: "500k" gives 500 × 1024 = 512000 and "1.5M" gives 1.5 × 1048576 = 1572864.
    std::int64_t limitRate = 0;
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
    // The mode is asserted first; on a mismatch the parser's error text is printed to show why.
    ASSERT_EQ(invocation.mode, c.mode) << invocation.error.toStdString();
    if (c.mode == Mode::BadArguments) {
        // For refused arguments only the presence of an error text is checked, not its wording.
        EXPECT_FALSE(invocation.error.isEmpty());
        return;
    }
    // Help, Version and Window carry no run options to compare.
    if (c.mode != Mode::Run)
        return;
    EXPECT_EQ(invocation.run.targets, c.targets);
    EXPECT_EQ(invocation.run.batchFiles, c.batchFiles);
    EXPECT_EQ(invocation.run.verbose, c.switches.find('v') != std::string::npos);
    EXPECT_EQ(invocation.run.simulate, c.switches.find('s') != std::string::npos);
    EXPECT_EQ(invocation.run.json, c.switches.find('j') != std::string::npos);
    // Inverted: subfolders stay on unless 'n' (--no-subfolders) is among the switches.
    EXPECT_EQ(invocation.run.subfolders, c.switches.find('n') == std::string::npos);
    EXPECT_EQ(invocation.run.proxy, c.proxy);
    EXPECT_EQ(invocation.run.limitRate, c.limitRate);
    EXPECT_EQ(invocation.run.folder.has_value(), c.folder.has_value());
    if (c.folder) {
        // Compared as the string given, so the non-ASCII folder must come back unchanged.
        EXPECT_EQ(invocation.run.folder->string(), *c.folder);
    }
    EXPECT_EQ(invocation.run.jobs, c.jobs);
    EXPECT_EQ(invocation.run.quiet, c.quiet);
}

// --uid values come before bare targets, which keep their order. Qt options alone open the window
// but beside a run are refused. Help wins even beside a run. Jobs must lie in 1 to 16. In "-qsj3"
// the 3 is j's value. A rate must be at least 1k with unit k or M. "-v" without a target is
// refused, while "-V" asks for the version.
INSTANTIATE_TEST_SUITE_P(Cases, Arguments,
    testing::Values(
        // The window: nothing, or Qt's own options only.
        ArgumentCase { "nothing", {}, Mode::Window },
        ArgumentCase { "qt platform", { "-platform", "offscreen" }, Mode::Window },
        ArgumentCase { "qt options with values and flags", { "--platform=xcb", "-style", "fusion", "-reverse" },
            Mode::Window },
        // A run.
        ArgumentCase { "uid", { "--uid", "demo25" }, Mode::Run, { "demo25" } },
        ArgumentCase { "every long option", { "--uid=demo25", "--folder", "/tmp/歌曲", "--jobs", "8", "--quiet" },
            Mode::Run, { "demo25" }, "/tmp/歌曲", 8, true },
        ArgumentCase { "uid with blanks around", { "--uid", " demo25 " }, Mode::Run, { "demo25" } },
        ArgumentCase { "one job", { "--uid", "u", "--jobs", "1" }, Mode::Run, { "u" }, std::nullopt, 1 },
        ArgumentCase { "most jobs", { "--uid", "u", "--jobs", "16" }, Mode::Run, { "u" }, std::nullopt, 16 },
        // UIDs and addresses as plain arguments, --uid ones first, order kept.
        ArgumentCase { "a bare uid", { "demo25" }, Mode::Run, { "demo25" } },
        ArgumentCase { "several users", { "demo25", "https://svc.example/u?uid=demo10", "--uid", "demo0" }, Mode::Run,
            { "demo0", "demo25", "https://svc.example/u?uid=demo10" } },
        ArgumentCase { "two uids", { "--uid", "a", "--uid", "b" }, Mode::Run, { "a", "b" } },
        // The short options people expect, also combined.
        ArgumentCase { "short options", { "-d", "/tmp/x", "-j", "2", "-q", "u" }, Mode::Run, { "u" }, "/tmp/x", 2, true },
        ArgumentCase { "combined short options", { "-qsj3", "u" }, Mode::Run, { "u" }, std::nullopt, 3, true, "s" },
        ArgumentCase { "verbose", { "-v", "u" }, Mode::Run, { "u" }, std::nullopt, 4, false, "v" },
        ArgumentCase { "long switches", { "--verbose", "--simulate", "--json", "--no-subfolders", "u" }, Mode::Run,
            { "u" }, std::nullopt, 4, false, "vsjn" },
        ArgumentCase { "batch files alone", { "-a", "users.txt", "--batch-file", "-" }, Mode::Run, {}, std::nullopt, 4,
            false, "", { "users.txt", "-" } },
        ArgumentCase { "proxy and rate", { "--proxy", "http://127.0.0.1:3128", "--limit-rate", "1.5M", "u" }, Mode::Run,
            { "u" }, std::nullopt, 4, false, "", {}, "http://127.0.0.1:3128", 1572864 },
        ArgumentCase { "proxy as host:port, rate in k", { "--proxy", "proxy.example:8080", "--limit-rate=500k", "u" },
            Mode::Run, { "u" }, std::nullopt, 4, false, "", {}, "proxy.example:8080", 512000 },
        // Help and version win over the rest; -v is verbose, -V the version.
        ArgumentCase { "help", { "--help" }, Mode::Help },
        ArgumentCase { "short help", { "-h" }, Mode::Help },
        ArgumentCase { "help with a run", { "--uid", "u", "--help" }, Mode::Help },
        ArgumentCase { "version", { "--version" }, Mode::Version },
        ArgumentCase { "short version", { "-V" }, Mode::Version },
        ArgumentCase { "-v alone is verbose with nothing to do", { "-v" }, Mode::BadArguments },
        // Mistakes are reported, never a window that ignores them.
        ArgumentCase { "unknown option", { "--bogus" }, Mode::BadArguments },
        ArgumentCase { "unknown short option", { "-x", "u" }, Mode::BadArguments },
        ArgumentCase { "uid without its value", { "--uid" }, Mode::BadArguments },
        ArgumentCase { "empty uid", { "--uid", "" }, Mode::BadArguments },
        ArgumentCase { "blank uid", { "--uid", "   " }, Mode::BadArguments },
        ArgumentCase { "blank argument", { "u", " " }, Mode::BadArguments },
        ArgumentCase { "no uid", { "--folder", "/tmp/x" }, Mode::BadArguments },
        ArgumentCase { "empty folder", { "--uid", "u", "--folder", "" }, Mode::BadArguments },
        ArgumentCase { "two folders", { "-d", "a", "-d", "b", "u" }, Mode::BadArguments },
        ArgumentCase { "empty batch file", { "-a", "" }, Mode::BadArguments },
        ArgumentCase { "no jobs", { "--uid", "u", "--jobs", "0" }, Mode::BadArguments },
        ArgumentCase { "too many jobs", { "--uid", "u", "--jobs", "17" }, Mode::BadArguments },
        ArgumentCase { "jobs not a number", { "--uid", "u", "--jobs", "four" }, Mode::BadArguments },
        ArgumentCase { "negative jobs", { "--uid", "u", "--jobs", "-3" }, Mode::BadArguments },
        ArgumentCase { "quiet and verbose", { "-q", "-v", "u" }, Mode::BadArguments },
        ArgumentCase { "a socks proxy", { "--proxy", "socks5://127.0.0.1:1080", "u" }, Mode::BadArguments },
        ArgumentCase { "an empty proxy", { "--proxy", "", "u" }, Mode::BadArguments },
        ArgumentCase { "a rate of nothing", { "--limit-rate", "0", "u" }, Mode::BadArguments },
        ArgumentCase { "a rate below 1k", { "--limit-rate", "100", "u" }, Mode::BadArguments },
        ArgumentCase { "a rate in words", { "--limit-rate", "fast", "u" }, Mode::BadArguments },
        ArgumentCase { "a rate with a unit it does not know", { "--limit-rate", "5G", "u" }, Mode::BadArguments },
        ArgumentCase { "qt option beside a run", { "-platform", "offscreen", "--uid", "u" }, Mode::BadArguments }));

TEST(HelpText, NamesEveryOptionAndTheExitStatuses)
{
    const QString help = cli::HelpText();
    // Each word is a substring check, so it passes wherever the text appears, even inside a longer
    // option.
    for (const char* word : { "--uid", "--batch-file", "--folder", "--jobs", "--quiet", "--verbose", "--simulate",
             "--json", "--proxy", "--limit-rate", "--no-subfolders", "--help", "--version", "-V", "130", "141" })
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
}

} // namespace
