/*
 * Checks that service::PartFile writes into a temporary file beside its target and only replaces
 * the target on Commit. A PartFile destroyed without Commit must leave the old target and no
 * leftover file, and a failed Write must also make Commit fail. Each test gets its own empty
 * folder, and EntryCount confirms that exactly one file remains afterwards.
 */
#include "service/part_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <csignal>

namespace {

namespace fs = std::filesystem;

class PartFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep folders of parallel runs and of different tests apart.
        folder_ = fs::temp_directory_path() / ("partfile-" + std::to_string(::getpid()) + "-"
            + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same pid and name before the folder is
        // made afresh.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        fs::remove_all(folder_);
    }

    std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    void Put(const fs::path& path, const std::string& bytes)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the test reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Counts direct entries only; a temporary left by PartFile would make this more than one.
    size_t EntryCount() { return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator())); }

    fs::path folder_;
};

TEST_F(PartFileTest, CommitReplacesTargetWithExactBytes)
{
    Put(folder_ / "song.m4a", "old bytes");
    service::PartFile file;
    ASSERT_TRUE(file.Open(folder_, "song.m4a"));
    // Built with an explicit length so the embedded zero byte is kept; it checks that the write is
    // binary and exact.
    const std::string body("new\0body", 8);
    ASSERT_TRUE(file.Write(body.data(), body.size()));
    EXPECT_EQ(Read(folder_ / "song.m4a"), "old bytes") << "target changed before the commit";
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Read(folder_ / "song.m4a"), body);
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(PartFileTest, DiscardKeepsTheOldFileAndLeavesNoTemporary)
{
    Put(folder_ / "song.m4a", "old bytes");
    {
        service::PartFile file;
        ASSERT_TRUE(file.Open(folder_, "song.m4a"));
        ASSERT_TRUE(file.Write("partial", 7));
    }
    EXPECT_EQ(Read(folder_ / "song.m4a"), "old bytes");
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(PartFileTest, FolderThatCannotBeWrittenFailsToOpen)
{
    // A regular file in the folder's place cannot be written into, even by root.
    Put(folder_ / "not-a-folder", "x");
    service::PartFile file;
    EXPECT_FALSE(file.Open(folder_ / "not-a-folder", "song.m4a"));
}

TEST_F(PartFileTest, MissingFolderFailsToOpen)
{
    service::PartFile file;
    EXPECT_FALSE(file.Open(folder_ / "missing", "song.m4a"));
}

TEST_F(PartFileTest, FailedWriteFailsTheCommitAndKeepsTheOldFile)
{
    Put(folder_ / "song.m4a", "old bytes");
    // A file size limit of 4 bytes makes the 10-byte Write fail; ignoring SIGXFSZ keeps the kernel
    // from ending the process, so the write returns an error instead.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    service::PartFile file;
    ASSERT_TRUE(file.Open(folder_, "song.m4a"));
    const bool wrote = file.Write("0123456789", 10);
    const bool committed = file.Commit();
    // Restored before the checks so later writes in this process are not limited.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(committed);
    EXPECT_EQ(Read(folder_ / "song.m4a"), "old bytes");
    EXPECT_EQ(EntryCount(), 1u);
}

} // namespace
