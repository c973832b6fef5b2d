// SPDX-License-Identifier: MIT
// `make run` starts the program from the build folder, whose default folder (beside the
// program) would be removed by `make clean` with every song in it. scripts/songs-folder makes
// that folder the checkout's songs/: here it runs in a scratch checkout, and the folder the
// program would choose is followed to where the songs land.
#include "flows/app_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class SongsFolder : public testing::Test {
protected:
    void SetUp() override
    {
        checkout_ = fs::temp_directory_path()
            / ("songs-folder-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(checkout_);
        fs::create_directories(checkout_ / "scripts");
        fs::copy_file(fs::path(SOURCE_DIR) / "scripts" / "songs-folder", checkout_ / "scripts" / "songs-folder");
        build_ = checkout_ / "build";
        fs::create_directories(build_);
    }
    void TearDown() override { fs::remove_all(checkout_); }

    /// Runs the script as scripts/run does, from the checkout; its exit status.
    int Prepare() const
    {
        const std::string command = "cd '" + checkout_.string() + "' && bash scripts/songs-folder build 2>/dev/null";
        return WEXITSTATUS(std::system(command.c_str()));
    }

    /// The folder the program started from the build folder saves into, as the file system
    /// resolves it.
    fs::path ProgramsFolder() const
    {
        return fs::canonical(flows::DefaultFolderNameFor(build_, checkout_ / "music", checkout_ / "home"));
    }

    static void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    static std::map<std::string, std::string> Files(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    }

    fs::path checkout_;
    fs::path build_;
};

// The songs land in songs/, and removing the build folder (make clean) leaves them there. A
// second start keeps it so.
TEST_F(SongsFolder, SongsOfMakeRunOutliveMakeClean)
{
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_EQ(Prepare(), 0);
        ASSERT_EQ(ProgramsFolder(), fs::canonical(checkout_ / "songs"));
        Put(ProgramsFolder() / ("song " + std::to_string(start) + ".m4a"), "sung");
    }
    fs::remove_all(build_);
    EXPECT_EQ(Files(checkout_ / "songs"),
        (std::map<std::string, std::string> { { "song 1.m4a", "sung" }, { "song 2.m4a", "sung" } }));
}

// Songs an earlier start saved inside the build folder (its index too) move to songs/ first; a
// name songs/ already has is never written over: that file stays in the build folder, which
// the program then keeps using.
TEST_F(SongsFolder, SongsLeftInTheBuildFolderMoveOutWithoutReplacingAny)
{
    const fs::path inBuild = build_ / flows::DefaultFolderLeaf;
    fs::create_directories(inBuild);
    Put(inBuild / "old.m4a", "saved before");
    Put(inBuild / ".songsaver-index.sqlite3", "its index");
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(ProgramsFolder(), fs::canonical(checkout_ / "songs"));
    EXPECT_EQ(Files(checkout_ / "songs"),
        (std::map<std::string, std::string> { { "old.m4a", "saved before" }, { ".songsaver-index.sqlite3", "its index" } }));

    fs::remove(build_ / flows::DefaultFolderLeaf);
    fs::create_directories(inBuild);
    Put(inBuild / "old.m4a", "another copy");
    Put(inBuild / "new.m4a", "new");
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(Files(checkout_ / "songs"),
        (std::map<std::string, std::string> {
            { "old.m4a", "saved before" }, { ".songsaver-index.sqlite3", "its index" }, { "new.m4a", "new" } }));
    EXPECT_EQ(Files(inBuild), (std::map<std::string, std::string> { { "old.m4a", "another copy" } }));
    EXPECT_EQ(ProgramsFolder(), fs::canonical(inBuild));
}

} // namespace
