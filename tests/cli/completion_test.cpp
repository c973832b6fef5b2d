// SPDX-License-Identifier: MIT
// The bash completion file as bash itself runs it: what it offers after a word typed so far.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The words bash's completion offers for the command line typed (the last word being
// completed), one a line, sorted; run in folder.
std::string Offered(const fs::path& folder, const std::string& typed)
{
    const fs::path script = folder / "complete.sh";
    {
        std::ofstream out(script);
        out << "source '" << SONGSAVER_COMPLETION << "'\n"
            << "cd '" << folder.string() << "'\n"
            << "COMP_LINE='songsaver " << typed << "'\n"
            << "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
            << "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
            << "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
            << "_songsaver\n"
            << "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    }
    std::string output;
    std::FILE* pipe = ::popen(("bash '" + script.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

TEST(BashCompletion, OffersOptionsFoldersAndFiles)
{
    const fs::path folder = fs::temp_directory_path() / ("completion-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "songs");
    fs::create_directories(folder / "singers");
    std::ofstream(folder / "singers.txt") << "demo10\n";

    const struct {
        const char* typed;
        const char* offered;
    } cases[] = {
        { "--li", "--limit-rate\n" },
        { "--ver", "--verbose\n--version\n" },
        { "-d si", "singers\n" },
        { "--folder s", "singers\nsongs\n" },
        { "-a sin", "singers\nsingers.txt\n" },
        { "-j 1", "1\n10\n11\n12\n13\n14\n15\n16\n" },
        // A UID is the user's own: nothing offered, not the folder's files.
        { "dem", "\n" },
        { "--uid ", "\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Offered(folder, c.typed), c.offered) << c.typed;
    fs::remove_all(folder);
}

} // namespace
