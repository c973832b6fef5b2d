// SPDX-License-Identifier: MIT
#include "library/part_file.h"

#include "library/download_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using library::DownloadFolder;
using library::PartFile;
using library::PartFileKind;

/// Sets the process's umask for one scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so the constructor stores the previous mask for the
    // destructor to put back. The mask is process-wide, so it applies to every file created while
    // the object lives.
    explicit ScopedUmask(mode_t mask)
        : old_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(old_); }
    // Copies are deleted so the saved mask is restored exactly once.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// lstat reports a symbolic link's own mode, not its target's. Masking with 07777 keeps the
// permission bits plus setuid, setgid and sticky, and drops the file-type bits, so a regular file
// whose st_mode is 0100644 gives 0644. A failed lstat records a test failure and returns 0 from
// the zeroed status.
mode_t ModeOf(const fs::path& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Each test gets its own empty folder under the temporary directory. The folder is removed again
// after the test.
class FolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name carries a '/', as in
        // "CommitReplacesTargetWithExactBytes/Named". Left in place, it would make the folder path
        // nest one level deeper, so it becomes "CommitReplacesTargetWithExactBytes-Named".
        std::replace(name.begin(), name.end(), '/', '-');
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("partfile-" + std::to_string(::getpid()) + "-" + name);
        // This clears whatever a run killed before TearDown left under the same name.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Reads the whole file as bytes. A missing file reads as an empty string.
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the next line runs. An existing file is truncated, and its mode is kept.
    static void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Names are sorted so comparisons do not depend on directory order. Dot-prefixed names are
    // listed too, which is how named part files show up.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
};

/// Every case runs with both kinds of part file: unnamed where the file system has them, and
/// the named fallback.
class PartFileTest : public FolderTest, public testing::WithParamInterface<PartFileKind> {
protected:
    // The ASSERT on the kind makes every case fail on a file system without unnamed files, rather
    // than quietly testing the named kind twice. The switch to named part files comes only after
    // the folder is open.
    void SetUp() override
    {
        FolderTest::SetUp();
        ASSERT_TRUE(open_.Open(folder_));
        ASSERT_EQ(open_.PartKind(), PartFileKind::Unnamed) << "the test folder's file system has no O_TMPFILE";
        if (GetParam() == PartFileKind::Named)
            open_.UseNamedPartFiles();
    }
    void TearDown() override
    {
        // open_ is replaced by an unopened folder before the directory is removed.
        open_ = DownloadFolder();
        FolderTest::TearDown();
    }

    DownloadFolder open_;
};

TEST_P(PartFileTest, CommitReplacesTargetWithExactBytes)
{
    Put(folder_ / "song.m4a", "old bytes");
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    // The body holds a NUL and is built with an explicit length of 8. Code that treated it as a C
    // string would write only the 3 bytes "new".
    const std::string body("new\0body", 8);
    ASSERT_TRUE(file.Write(body.data(), body.size()));
    EXPECT_EQ(Read(folder_ / "song.m4a"), "old bytes") << "target changed before the commit";
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Read(folder_ / "song.m4a"), body);
    // After the commit, only the target is in the folder; no temporary is left beside it.
    EXPECT_EQ(Entries(), std::vector<std::string> { "song.m4a" });
}

// A commit that must keep what is there: a file of the name (the user's own, another song's)
// stays byte for byte, the part file waits under its temporary name for another name, and a
// free name takes it.
TEST_P(PartFileTest, ACommitThatKeepsExistingFilesTakesOnlyAFreeName)
{
    Put(folder_ / "song.m4a", "the user's own file");
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    ASSERT_TRUE(file.Write("new body", 8));
    // A Keep commit onto a taken name returns NameTaken, not a failure, and the same PartFile can
    // try CommitAs again.
    EXPECT_EQ(file.CommitAs("song.m4a", library::Overwrite::Keep), library::CommitOutcome::NameTaken);
    EXPECT_EQ(Read(folder_ / "song.m4a"), "the user's own file");
    // This holds for both kinds. After a refused Keep commit, even an unnamed part file has taken
    // a temporary name in the folder.
    ASSERT_EQ(Entries().size(), 2u) << "the part file waits under a temporary name";
    EXPECT_EQ(file.CommitAs("song (2).m4a", library::Overwrite::Keep), library::CommitOutcome::Committed);
    EXPECT_EQ(Read(folder_ / "song (2).m4a"), "new body");
    EXPECT_EQ(Entries(), (std::vector<std::string> { "song (2).m4a", "song.m4a" }));
}

/// Makes this process's download folders refuse names as FAT does, for one scope.
class FatNameRules {
public:
    // RefuseNamesAsFat is one process-wide switch. The destructor turns it off even when an ASSERT
    // returns early from the test.
    FatNameRules() { library::RefuseNamesAsFat(true); }
    ~FatNameRules() { library::RefuseNamesAsFat(false); }
    FatNameRules(const FatNameRules&) = delete;
    FatNameRules& operator=(const FatNameRules&) = delete;
};

// A folder on FAT: the part file of a song whose name holds '"' is still made (its temporary
// name holds none of what FAT refuses), the commit says the name is refused rather than failed,
// nothing is named, and the part file waits for a name the file system takes, whichever way
// the commit would name it.
TEST_P(PartFileTest, ANameTheFileSystemRefusesLeavesThePartFileForAnother)
{
    const FatNameRules fat;
    // Each overwrite mode gets a fresh PartFile. The committed file is removed at the end of the
    // loop, so the second pass starts with an empty folder.
    for (const library::Overwrite overwrite : { library::Overwrite::Keep, library::Overwrite::Replace }) {
        SCOPED_TRACE(overwrite == library::Overwrite::Keep ? "keep" : "replace");
        PartFile file;
        ASSERT_TRUE(file.Open(open_, "Say \"Hi\".m4a"));
        ASSERT_TRUE(file.Write("sung", 4));
        EXPECT_EQ(file.CommitAs("Say \"Hi\".m4a", overwrite), library::CommitOutcome::NameRefused);
        const std::vector<std::string> waiting = Entries();
        ASSERT_EQ(waiting.size(), 1u) << "the part file waits under a temporary name";
        EXPECT_TRUE(library::IsPartFileName(waiting[0])) << waiting[0];
        EXPECT_EQ(waiting[0].find('"'), std::string::npos) << waiting[0];
        // The second name has each '"' replaced by a space, giving "Say  Hi .m4a", which passes
        // the FAT rules. The first refusal left the part file ready for it.
        EXPECT_EQ(file.CommitAs("Say  Hi .m4a", overwrite), library::CommitOutcome::Committed);
        EXPECT_EQ(Read(folder_ / "Say  Hi .m4a"), "sung");
        EXPECT_EQ(Entries(), std::vector<std::string> { "Say  Hi .m4a" });
        fs::remove(folder_ / "Say  Hi .m4a");
    }
}

// The seam refuses only what FAT refuses; off, those names are taken as any other.
TEST_P(PartFileTest, NamesFatRefusesAreTakenWhereTheFileSystemTakesThem)
{
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "a*b?c.m4a"));
    ASSERT_TRUE(file.Write("sung", 4));
    {
        const FatNameRules fat;
        // The rule applies only while fat lives. After the block, the same part file commits under
        // the same name.
        EXPECT_EQ(file.CommitAs("a*b?c.m4a", library::Overwrite::Keep), library::CommitOutcome::NameRefused);
    }
    EXPECT_EQ(file.CommitAs("a*b?c.m4a", library::Overwrite::Keep), library::CommitOutcome::Committed);
    EXPECT_EQ(Entries(), std::vector<std::string> { "a*b?c.m4a" });
}

TEST_P(PartFileTest, ACommitThatReplacesGoesOverTheFileOfItsName)
{
    Put(folder_ / "song.m4a", "an earlier copy");
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "other.m4a"));
    ASSERT_TRUE(file.Write("new body", 8));
    // Replace may commit under a name other than the one given to Open. Nothing is left under
    // "other.m4a".
    EXPECT_EQ(file.CommitAs("song.m4a", library::Overwrite::Replace), library::CommitOutcome::Committed);
    EXPECT_EQ(Read(folder_ / "song.m4a"), "new body");
    EXPECT_EQ(Entries(), std::vector<std::string> { "song.m4a" });
}

// What was written can be read back and changed through the descriptor before the commit.
TEST_P(PartFileTest, TheOpenFileCanBeReadAndChangedBeforeTheCommit)
{
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    ASSERT_TRUE(file.Write("abcdef", 6));
    char head[3] {};
    // pread and pwrite take explicit offsets and do not move the file position. Writing "XY" at
    // offset 1 turns "abcdef" into "aXYdef".
    ASSERT_EQ(::pread(file.Descriptor(), head, sizeof head, 0), 3);
    EXPECT_EQ(std::string(head, 3), "abc");
    ASSERT_EQ(::pwrite(file.Descriptor(), "XY", 2, 1), 2);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Read(folder_ / "song.m4a"), "aXYdef");
}

TEST_P(PartFileTest, AnUnnamedPartFileHasNoNameUntilTheCommit)
{
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    ASSERT_TRUE(file.Write("partial", 7));
    // An unnamed part file leaves the folder empty and has an empty TemporaryName. A named one
    // shows as exactly one entry of the part-file shape.
    if (GetParam() == PartFileKind::Unnamed) {
        EXPECT_TRUE(file.TemporaryName().empty());
        EXPECT_TRUE(Entries().empty());
    } else {
        EXPECT_TRUE(library::IsPartFileName(file.TemporaryName())) << file.TemporaryName();
        EXPECT_EQ(Entries(), std::vector<std::string> { file.TemporaryName() });
    }
}

TEST_P(PartFileTest, DiscardKeepsTheOldFileAndLeavesNoTemporary)
{
    Put(folder_ / "song.m4a", "old bytes");
    {
        // The PartFile is destroyed at the end of this block without a commit. That must drop the
        // partial bytes and keep the old file.
        PartFile file;
        ASSERT_TRUE(file.Open(open_, "song.m4a"));
        ASSERT_TRUE(file.Write("partial", 7));
    }
    EXPECT_EQ(Read(folder_ / "song.m4a"), "old bytes");
    EXPECT_EQ(Entries(), std::vector<std::string> { "song.m4a" });
}

TEST_P(PartFileTest, FailedWriteFailsTheCommitAndKeepsTheOldFile)
{
    Put(folder_ / "song.m4a", "old bytes");
    struct rlimit old { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A 4-byte soft RLIMIT_FSIZE makes the 10-byte write fail. SIGXFSZ is ignored first so that
    // the write returns an error instead of the signal ending the test process.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    const bool wrote = file.Write("0123456789", 10);
    // The commit is tried even though the write failed, and it must refuse too.
    const bool committed = file.Commit();
    // The limit is restored before the checks read files back.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(committed);
    EXPECT_EQ(Read(folder_ / "song.m4a"), "old bytes");
    EXPECT_EQ(Entries(), std::vector<std::string> { "song.m4a" });
}

TEST_P(PartFileTest, FinishedFileGetsTheModeTheUmaskGivesANewFile)
{
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // A new file gets 0666 with the umask's bits cleared: 022 gives 0644, 077 gives 0600, 002
    // gives 0664. old.m4a is set to 0666 each time, so a commit that carried over the earlier
    // file's mode would show 0666 and fail.
    for (const Case c : { Case { 022, 0644 }, Case { 077, 0600 }, Case { 002, 0664 } }) {
        ScopedUmask mask(c.umask);
        // A fresh name, and a name whose earlier file had another mode.
        Put(folder_ / "old.m4a", "old");
        fs::permissions(folder_ / "old.m4a",
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write
                | fs::perms::others_read | fs::perms::others_write);
        for (const char* name : { "new.m4a", "old.m4a" }) {
            PartFile file;
            ASSERT_TRUE(file.Open(open_, name));
            ASSERT_TRUE(file.Write("bytes", 5));
            ASSERT_TRUE(file.Commit());
            EXPECT_EQ(ModeOf(folder_ / name), c.mode) << name << " under umask 0" << std::oct << c.umask;
        }
        // Removing new.m4a keeps its name fresh for the next umask. old.m4a stays and is reset at
        // the top of the loop.
        fs::remove(folder_ / "new.m4a");
    }
}

TEST_P(PartFileTest, NeverWritesThroughALinkInTheFolder)
{
    // A link under the target's name is replaced, not followed.
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directory(elsewhere);
    Put(elsewhere / "victim", "keep");
    // song.m4a becomes a link to a file outside the target folder's own entries. The commit must
    // replace the link with a regular file and leave "keep" in the victim.
    fs::create_symlink(elsewhere / "victim", folder_ / "song.m4a");
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    ASSERT_TRUE(file.Write("bytes", 5));
    ASSERT_TRUE(file.Commit());
    EXPECT_FALSE(fs::is_symlink(folder_ / "song.m4a"));
    EXPECT_EQ(Read(folder_ / "song.m4a"), "bytes");
    EXPECT_EQ(Read(elsewhere / "victim"), "keep");
}

// While the part file is open, the folder is renamed and a directory link to another folder takes
// its old path. The commit must land in the folder that was opened, now at the ".moved" path, and
// put nothing into the link's target.
TEST_P(PartFileTest, FolderRenamedAndReplacedByALinkKeepsTheWriteInTheOpenedFolder)
{
    const fs::path moved = folder_.string() + ".moved";
    const fs::path elsewhere = folder_.string() + ".elsewhere";
    // Leftovers from an earlier run at these sibling paths are cleared.
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    PartFile file;
    ASSERT_TRUE(file.Open(open_, "song.m4a"));
    ASSERT_TRUE(file.Write("bytes", 5));
    fs::rename(folder_, moved);
    fs::create_directory_symlink(elsewhere, folder_);
    const bool committed = file.Commit();
    // All observations are gathered and the sibling paths removed before any check. TearDown
    // removes only folder_.
    const bool leftInElsewhere = !fs::is_empty(elsewhere);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(moved))
        names.push_back(entry.path().filename().string());
    fs::remove(folder_);
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
    EXPECT_TRUE(committed);
    EXPECT_FALSE(leftInElsewhere) << "written through the link";
    EXPECT_EQ(names, std::vector<std::string> { "song.m4a" });
}

// The suffixes "Unnamed" and "Named" end each case's name, and FolderTest turns them into folder
// names.
INSTANTIATE_TEST_SUITE_P(Service, PartFileTest, testing::Values(PartFileKind::Unnamed, PartFileKind::Named),
    [](const testing::TestParamInfo<PartFileKind>& info) {
        return std::string(info.param == PartFileKind::Unnamed ? "Unnamed" : "Named");
    });

using DownloadFolderTest = FolderTest;

TEST_F(DownloadFolderTest, MissingFolderIsCreatedWithItsParentsOrFailsWhenAsked)
{
    DownloadFolder folder;
    // With MissingFolder::Fail, Open refuses a missing folder and creates nothing. The default
    // mode creates all three missing levels.
    EXPECT_FALSE(folder.Open(folder_ / "missing", library::MissingFolder::Fail));
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    ASSERT_TRUE(folder.Open(folder_ / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(folder_ / "a" / "b" / "c"));
    PartFile file;
    ASSERT_TRUE(file.Open(folder, "song.m4a"));
    // A commit with nothing written still yields an empty regular file.
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(fs::is_regular_file(folder_ / "a" / "b" / "c" / "song.m4a"));
}

TEST_F(DownloadFolderTest, FolderThatCannotBeMadeOrOpenedFails)
{
    // A regular file in the folder's place, or on its way, cannot be written into, even by root.
    Put(folder_ / "not-a-folder", "x");
    struct Case {
        fs::path path;
        library::FolderFailure failure;
    };
    // A path through a regular file fails as CannotCreate, both at the file itself and below it. A
    // relative path or an empty one fails as NotAbsolute. In every case, a PartFile cannot open in
    // the failed folder.
    for (const Case& c : { Case { folder_ / "not-a-folder", library::FolderFailure::CannotCreate },
             Case { folder_ / "not-a-folder" / "below", library::FolderFailure::CannotCreate },
             Case { "relative/folder", library::FolderFailure::NotAbsolute },
             Case { "", library::FolderFailure::NotAbsolute } }) {
        DownloadFolder folder;
        EXPECT_FALSE(folder.Open(c.path)) << c.path;
        EXPECT_EQ(folder.Failure(), c.failure) << c.path;
        PartFile file;
        EXPECT_FALSE(file.Open(folder, "song.m4a"));
    }
    // The relative case must not have created anything under the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(DownloadFolderTest, RemovesOnlyItsOwnStalePartFiles)
{
    // The stale names have the part-file shape: a leading dot, then any name (empty or non-ASCII
    // included), a dot, six letters or digits, and ".part". Each kept name breaks the shape, is
    // too young, or is a directory or a link.
    const std::vector<std::string> stale = { ".song.m4a.a1B2c3.part", "..AAAAAA.part", ".歌曲.m4a.zzzzzz.part" };
    // Besides files of other shapes, kept: a part file changed 50 minutes ago (another run may
    // be writing it), a directory and a link of a part file's shape.
    const std::vector<std::string> kept = { "song.m4a", ".song.m4a", "x.ABCDEF.part", ".x.ABCDE.part", ".x.ABCD-F.part",
        ".xABCDEF.part", ".fresh.m4a.QWERTY.part", ".young.m4a.Abc123.part", ".dir.ABCDEF.part", ".link.ABCDEF.part" };
    for (const std::string& name : stale)
        Put(folder_ / name, "left by a crash");
    for (const std::string& name : kept) {
        if (name == ".dir.ABCDEF.part")
            fs::create_directory(folder_ / name);
        else if (name == ".link.ABCDEF.part")
            fs::create_symlink(folder_ / "song.m4a", folder_ / name);
        else
            Put(folder_ / name, "the user's");
    }
    // Stale after an hour: what a kill left an hour and a half ago goes.
    const auto now = fs::file_time_type::clock::now();
    // The stale names and the badly shaped names are all aged 90 minutes, so only shape, age and
    // type decide. ".fresh" keeps its creation time. The link is skipped because last_write_time
    // acts on what a link points to.
    const auto hourAndAHalfAgo = now - std::chrono::minutes(90);
    for (const std::string& name : stale)
        fs::last_write_time(folder_ / name, hourAndAHalfAgo);
    for (const std::string& name : kept) {
        if (name == ".young.m4a.Abc123.part")
            fs::last_write_time(folder_ / name, now - std::chrono::minutes(50));
        else if (name != ".fresh.m4a.QWERTY.part" && name != ".link.ABCDEF.part")
            fs::last_write_time(folder_ / name, hourAndAHalfAgo);
    }
    DownloadFolder folder;
    ASSERT_TRUE(folder.Open(folder_));
    // The return value counts the files removed, here 3, and every kept entry must remain.
    EXPECT_EQ(folder.RemoveStalePartFiles(library::StalePartFileAge), static_cast<int>(stale.size()));
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
}

TEST(PartFileNames, AreRecognisedByTheirShape)
{
    // The shape needs a leading dot, a possibly empty name, a dot, exactly six ASCII letters or
    // digits, and ".part" in lower case. Five characters, '_', "parts" or "Part" each fail it, as
    // does the empty string.
    for (const char* name : { ".a.ABCDEF.part", "..000000.part", ".歌.zZ09aA.part" })
        EXPECT_TRUE(library::IsPartFileName(name)) << name;
    for (const char* name : { "", ".part", "a.ABCDEF.part", ".ABCDEF.part", ".a.ABCDE.part", ".a.ABC_EF.part",
             ".a.ABCDEF.parts", ".a.ABCDEF.Part" })
        EXPECT_FALSE(library::IsPartFileName(name)) << name;
}

} // namespace
