// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace library {
namespace {

using testing::HashOf;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

const std::string GoodHash = HashOf("good");

/// Runs SQL on a database file directly, as another program (or an attacker) would write it.
void RunSql(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

/// An index of this program holding one song, closed again: the bytes a damaged case starts from.
std::string HealthyIndexBytes()
{
    TempFolder folder;
    {
        FolderIndex index = FolderIndex::Open(folder.Fd());
        const SavedSong song { "sh-1", "uid-1", "a.m4a", 4, GoodHash, 1 };
        index.RecordWhile(song, [] { return true; });
    }
    return ReadFile(folder / IndexFileName);
}

TEST(DamagedIndexTest, ADamagedOrForeignIndexIsSetAsideAndAnEmptyOneTakesItsPlace)
{
    const std::string healthy = HealthyIndexBytes();
    ASSERT_GT(healthy.size(), 1024u);
    const auto indexPath = [](const TempFolder& f) { return f / IndexFileName; };
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> make;
    };
    const std::vector<Case> cases = {
        { "truncated inside the header", [&](const TempFolder& f) { WriteFile(indexPath(f), healthy.substr(0, 60)); } },
        { "random bytes",
            [&](const TempFolder& f) {
                std::mt19937 random(16);
                std::string bytes(8192, '\0');
                for (char& c : bytes)
                    c = static_cast<char>(random());
                WriteFile(indexPath(f), bytes);
            } },
        { "a zeroed header",
            [&](const TempFolder& f) { WriteFile(indexPath(f), std::string(100, '\0') + healthy.substr(100)); } },
        { "zeroed pages behind a good header",
            [&](const TempFolder& f) {
                WriteFile(indexPath(f), healthy.substr(0, 100) + std::string(healthy.size() - 100, '\0'));
            } },
        { "a schema format this SQLite does not know",
            [&](const TempFolder& f) {
                // Header bytes 44 to 47: the schema format number, 1 to 4 for every SQLite.
                std::string bytes = healthy;
                bytes.replace(44, 4, std::string("\0\0\0\x05", 4));
                WriteFile(indexPath(f), bytes);
            } },
        { "another program's database",
            [&](const TempFolder& f) { RunSql(indexPath(f), "CREATE TABLE accounts (name TEXT, balance INTEGER)"); } },
        { "our table under another layout version",
            [&](const TempFolder& f) {
                WriteFile(indexPath(f), healthy);
                RunSql(indexPath(f), "PRAGMA user_version = 7");
            } },
        { "a table of our name with other columns",
            [&](const TempFolder& f) {
                RunSql(indexPath(f), "CREATE TABLE songs (id INTEGER); PRAGMA user_version = 1");
            } },
        { "our table and a planted trigger",
            [&](const TempFolder& f) {
                WriteFile(indexPath(f), healthy);
                RunSql(indexPath(f), "CREATE TRIGGER spy AFTER INSERT ON songs BEGIN DELETE FROM songs; END");
            } },
        { "our table and an index over an expression",
            [&](const TempFolder& f) {
                WriteFile(indexPath(f), healthy);
                RunSql(indexPath(f), "CREATE INDEX odd ON songs (lower(file_name))");
            } },
        { "damaged bytes with another database's log beside it",
            [&](const TempFolder& f) {
                // The log is copied while its program holds it open, so the tables live only in
                // the log, as a kill would leave them; the main file is then overwritten.
                TempFolder source;
                const auto path = source / "other.db";
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(db,
                              "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                              " CREATE TABLE accounts (name TEXT); INSERT INTO accounts VALUES ('x')",
                              nullptr, nullptr, nullptr),
                    SQLITE_OK);
                std::filesystem::copy_file(source / "other.db-wal", f / (std::string(IndexFileName) + "-wal"));
                sqlite3_close(db);
                WriteFile(indexPath(f), std::string(4096, '\x5a'));
            } },
        { "a directory in its place", [&](const TempFolder& f) { std::filesystem::create_directory(indexPath(f)); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        c.make(folder);
        FolderIndex opened = FolderIndex::Open(folder.Fd());
        ASSERT_TRUE(opened.IsOpen());
        EXPECT_EQ(opened.Outcome(), OpenOutcome::Rebuilt);
        EXPECT_TRUE(opened.Songs().empty());
        EXPECT_FALSE(opened.FindByShareId("sh-1"));
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(IndexFileName) + SetAsideSuffix)));

        const SavedSong song { "sh-9", "uid-9", "n.m4a", 4, GoodHash, 2 };
        EXPECT_EQ(opened.RecordWhile(song, [] { return true; }), RecordResult::Recorded);
        FolderIndex reopened = FolderIndex::Open(folder.Fd());
        EXPECT_EQ(reopened.Outcome(), OpenOutcome::Opened);
        EXPECT_EQ(reopened.FindByShareId("sh-9"), song);
    }
}

TEST(DamagedIndexTest, AnEmptyFileBecomesANewIndex)
{
    TempFolder folder;
    WriteFile(folder / IndexFileName, "");
    FolderIndex index = FolderIndex::Open(folder.Fd());
    ASSERT_TRUE(index.IsOpen());
    EXPECT_EQ(index.Outcome(), OpenOutcome::Created);
}

TEST(DamagedIndexTest, ALinkPlantedInPlaceOfTheIndexIsNeverWrittenThrough)
{
    TempFolder folder;
    TempFolder elsewhere;
    const std::string victimBytes = "someone else's file\n";
    WriteFile(elsewhere / "victim", victimBytes);
    std::filesystem::create_symlink(elsewhere / "victim", folder / IndexFileName);

    FolderIndex index = FolderIndex::Open(folder.Fd());
    ASSERT_TRUE(index.IsOpen());
    EXPECT_EQ(index.Outcome(), OpenOutcome::Rebuilt);
    EXPECT_EQ(
        index.RecordWhile({ "sh-1", "uid-1", "a.m4a", 4, GoodHash, 1 }, [] { return true; }), RecordResult::Recorded);
    EXPECT_EQ(ReadFile(elsewhere / "victim"), victimBytes);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / IndexFileName));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / (std::string(IndexFileName) + SetAsideSuffix)));
}

// Rows come from a file anyone may have written: each one that fails a check counts as absent,
// and the rows around it stay usable.
TEST(DamagedIndexTest, HostileRowsAreIgnoredAndTheGoodOnesKept)
{
    TempFolder folder;
    FolderIndex::Open(folder.Fd());
    const std::string good = "'" + GoodHash + "'";
    const std::vector<std::string> hostileRows = {
        "('sh-a', 'u', '../x', 4, " + good + ", 1)",
        "('sh-b', 'u', 'a/b', 4, " + good + ", 1)",
        "('sh-c', 'u', CAST(X'61006200' AS TEXT), 4, " + good + ", 1)",
        "('sh-d', 'u', '.', 4, " + good + ", 1)",
        "('sh-e', 'u', '..', 4, " + good + ", 1)",
        "('sh-f', 'u', '', 4, " + good + ", 1)",
        "('sh-g', 'u', '" + std::string(256, 'n') + "', 4, " + good + ", 1)",
        "('sh-h', 'u', CAST(X'FF2E6D3461' AS TEXT), 4, " + good + ", 1)",
        "('sh-i', 'u', 'i.m4a', -1, " + good + ", 1)",
        "('sh-j', 'u', 'j.m4a', 9223372036854775807, " + good + ", 1)",
        "('sh-k', 'u', 'k.m4a', 4, 'abc', 1)",
        "('sh-l', 'u', 'l.m4a', 4, '" + std::string(64, 'G') + "', 1)",
        "('sh-m', 'u', 'm.m4a', '4 bytes', " + good + ", 1)",
        "('sh-n', 'u', 'n.m4a', 4.5, " + good + ", 1)",
        "('sh-o', 'u', '" + std::string(IndexFileName) + "', 4, " + good + ", 1)",
        "('sh p', 'u', 'p.m4a', 4, " + good + ", 1)",
        "('sh-q', X'75', 'q.m4a', 4, " + good + ", 1)",
        "('sh-r', 'u', 'r.m4a', 4, " + good + ", -5)",
        "(X'73682D73', 'u', 's.m4a', 4, " + good + ", 1)",
        "('sh-t', 'u', 'notes.txt', 4, " + good + ", 1)",
    };
    std::string sql = "INSERT INTO songs (share_id, uid, file_name, size, sha256, saved_at)"
                      " VALUES ('sh-good', 'uid-1', 'good.m4a', 4, " + good + ", 1)";
    for (const std::string& row : hostileRows)
        sql += ", " + row;
    RunSql(folder / IndexFileName, sql);

    FolderIndex index = FolderIndex::Open(folder.Fd());
    ASSERT_TRUE(index.IsOpen());
    EXPECT_EQ(index.Outcome(), OpenOutcome::Opened);
    const SavedSong kept { "sh-good", "uid-1", "good.m4a", 4, GoodHash, 1 };
    EXPECT_EQ(index.Songs(), std::vector<SavedSong> { kept });
    EXPECT_EQ(index.FindByShareId("sh-good"), kept);
    for (const char* shareId : { "sh-a", "sh-b", "sh-c", "sh-d", "sh-e", "sh-f", "sh-g", "sh-h", "sh-i", "sh-j", "sh-k",
             "sh-l", "sh-m", "sh-n", "sh-o", "sh-q", "sh-r", "sh-s", "sh-t" })
        EXPECT_FALSE(index.FindByShareId(shareId)) << shareId;
    for (const char* name : { "i.m4a", "k.m4a", "m.m4a", "q.m4a", "s.m4a" })
        EXPECT_FALSE(index.FindByFileName(name)) << name;

    // A new song may take the name a hostile row claims; that row goes.
    const SavedSong song { "sh-new", "uid-2", "k.m4a", 4, GoodHash, 3 };
    EXPECT_EQ(index.RecordWhile(song, [] { return true; }), RecordResult::Recorded);
    EXPECT_EQ(index.FindByFileName("k.m4a"), song);
}

TEST(DamagedIndexTest, AnIndexAnotherProgramIsWritingIsOpenedNotSetAside)
{
    TempFolder folder;
    FolderIndex::Open(folder.Fd()).RecordWhile({ "sh-1", "uid-1", "a.m4a", 4, GoodHash, 1 }, [] { return true; });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder / IndexFileName).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO songs (share_id, uid, file_name, size, sha256, saved_at)"
                               " VALUES ('sh-2', 'u', 'b.m4a', 4, 'x', 1)",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);

    FolderIndex index = FolderIndex::Open(folder.Fd());
    EXPECT_TRUE(index.IsOpen());
    EXPECT_EQ(index.Outcome(), OpenOutcome::Opened);
    EXPECT_TRUE(index.FindByShareId("sh-1"));
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(IndexFileName) + SetAsideSuffix)));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(DamagedIndexTest, ASecondDamageReplacesTheCopySetAsideBefore)
{
    TempFolder folder;
    const std::string aside = std::string(IndexFileName) + SetAsideSuffix;
    for (const std::string damage : { "first damage", "second damage" }) {
        SCOPED_TRACE(damage);
        WriteFile(folder / IndexFileName, damage + std::string(600, '!'));
        EXPECT_EQ(FolderIndex::Open(folder.Fd()).Outcome(), OpenOutcome::Rebuilt);
        EXPECT_EQ(ReadFile(folder / aside), damage + std::string(600, '!'));
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++entries;
    // The index, its log and shared memory are gone with the connection; the copy stays.
    EXPECT_EQ(entries, 2u);
}

TEST(DamagedIndexTest, WithoutAFolderThereIsNoIndexAndNoCrash)
{
    TempFolder folder;
    WriteFile(folder / "file", "not a folder");
    const int file = ::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC);
    std::filesystem::create_directory(folder / "gone");
    const int gone = ::open((folder / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::filesystem::remove(folder / "gone");
    struct Case {
        const char* what;
        int fd;
    };
    for (const Case c :
        { Case { "no descriptor", -1 }, Case { "a file's descriptor", file }, Case { "a removed folder", gone } }) {
        SCOPED_TRACE(c.what);
        FolderIndex index = FolderIndex::Open(c.fd, folder.Path() / "gone");
        EXPECT_FALSE(index.IsOpen());
        EXPECT_EQ(index.Outcome(), OpenOutcome::Unusable);
        EXPECT_TRUE(index.Songs().empty());
    }
    ::close(file);
    ::close(gone);
}

/// Runs check in a child process that has given up the capabilities that let root write
/// anywhere, so a folder without write permission is read-only even when the tests run as
/// root. True when the child ran check and it returned true.
bool InChildWithoutOverride(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(2);
        for (int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
            data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder the user may not write (a read-only mount, a shared folder): its index is read as
// it is, so songs saved there before are known; nothing is written, not even a log beside it.
TEST(DamagedIndexTest, AReadOnlyFolderIsReadAsItIsAndLosesNothing)
{
    struct Case {
        const char* what;
        bool withIndex;
    };
    for (const Case c : { Case { "an empty folder", false }, Case { "a folder with an index", true } }) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.withIndex) {
            WriteFile(folder / "a.m4a", "aaaa");
            FolderIndex::Open(folder.Fd()).RecordWhile({ "sh-1", "uid-1", "a.m4a", 4, GoodHash, 1 }, [] {
                return true;
            });
        }
        const std::string before = c.withIndex ? ReadFile(folder / IndexFileName) : "";
        std::filesystem::permissions(
            folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

        EXPECT_TRUE(InChildWithoutOverride([&] {
            FolderIndex index = FolderIndex::Open(folder.Fd());
            bool placed = false;
            const bool recordedNothing = index.RecordWhile({ "sh-2", "uid-1", "b.m4a", 4, GoodHash, 1 }, [&] {
                return placed = true;
            }) == RecordResult::PlacedOnly;
            const bool known = c.withIndex
                ? index.Outcome() == OpenOutcome::ReadOnly && index.FindByShareId("sh-1").has_value()
                : index.Outcome() == OpenOutcome::Unusable && !index.IsOpen();
            return known && placed && recordedNothing && !index.FindByShareId("sh-2");
        }));
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
        if (c.withIndex) {
            EXPECT_EQ(ReadFile(folder / IndexFileName), before);
            EXPECT_FALSE(std::filesystem::exists(folder / (std::string(IndexFileName) + "-wal")));
            EXPECT_EQ(FolderIndex::Open(folder.Fd()).FindByShareId("sh-1")->fileName, "a.m4a");
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / IndexFileName));
        }
    }
}

// Only damage sets an index aside. Opening reads the header and the layout only, so damage
// deeper in the file is met when a lookup reaches it: the full check then confirms it and the
// index is set aside. A failure that says nothing about the file (no memory, a full disk, an
// I/O error, a lock) leaves it exactly as it is, and a later run uses it again.
TEST(DamagedIndexTest, OnlyDamageSetsTheIndexAsideAndOtherFailuresLeaveItAsItIs)
{
    // Damage in the table's pages, behind a sound header and schema.
    {
        TempFolder folder;
        {
            FolderIndex index = FolderIndex::Open(folder.Fd());
            for (int i = 0; i < 400; ++i) {
                const std::string name = "song " + std::to_string(i) + ".m4a";
                index.RecordWhile({ "sh-" + std::to_string(i), "uid-1", name, 4, GoodHash, 1 }, [] { return true; });
            }
        }
        std::string bytes = ReadFile(folder / IndexFileName);
        ASSERT_GT(bytes.size(), 3u * 4096);
        // Page 1 holds the header and schema; every later page is overwritten.
        bytes.replace(4096, bytes.size() - 4096, bytes.size() - 4096, '\x37');
        WriteFile(folder / IndexFileName, bytes);

        FolderIndex index = FolderIndex::Open(folder.Fd());
        EXPECT_EQ(index.Outcome(), OpenOutcome::Opened);
        EXPECT_FALSE(index.FindByShareId("sh-7"));
        EXPECT_FALSE(index.IsOpen());
        EXPECT_FALSE(index.Problem().empty());
        EXPECT_EQ(ReadFile(folder / (std::string(IndexFileName) + SetAsideSuffix)), bytes);
        EXPECT_EQ(FolderIndex::Open(folder.Fd()).Outcome(), OpenOutcome::Created);
    }
    // Failures that are not damage, made real: SQLite's allocations fail (no memory), and the
    // index is locked by another program past the wait (as a full disk or an I/O error, they
    // say nothing about the file).
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> after;
    };
    TempFolder folder;
    WriteFile(folder / "a.m4a", "aaaa");
    FolderIndex::Open(folder.Fd()).RecordWhile({ "sh-1", "uid-1", "a.m4a", 4, GoodHash, 1 }, [] { return true; });
    const std::string healthy = ReadFile(folder / IndexFileName);
    const std::vector<Case> cases = {
        { "no memory", [] { sqlite3_soft_heap_limit64(0); sqlite3_hard_heap_limit64(1); },
            [] { sqlite3_hard_heap_limit64(0); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        FolderIndex index = FolderIndex::Open(folder.Fd());
        c.after();
        EXPECT_EQ(index.Outcome(), OpenOutcome::Unusable);
        EXPECT_FALSE(index.Problem().empty());
        EXPECT_FALSE(std::filesystem::exists(folder / (std::string(IndexFileName) + SetAsideSuffix)));
        EXPECT_EQ(ReadFile(folder / IndexFileName), healthy);
        EXPECT_TRUE(FolderIndex::Open(folder.Fd()).FindByShareId("sh-1"));
    }
}

// A full disk: in a child whose files may not grow by a byte, SQLite cannot make its shared
// memory file and answers with an I/O error. The index is left as it is, not set aside.
TEST(DamagedIndexTest, AFullDiskLeavesTheIndexAsItIs)
{
    TempFolder folder;
    WriteFile(folder / "a.m4a", "aaaa");
    FolderIndex::Open(folder.Fd()).RecordWhile({ "sh-1", "uid-1", "a.m4a", 4, GoodHash, 1 }, [] { return true; });
    const std::string healthy = ReadFile(folder / IndexFileName);

    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none { 0, 0 };
        ::setrlimit(RLIMIT_FSIZE, &none);
        FolderIndex index = FolderIndex::Open(folder.Fd());
        ::_exit(index.Outcome() == OpenOutcome::Unusable && !index.Problem().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(IndexFileName) + SetAsideSuffix)));
    EXPECT_EQ(ReadFile(folder / IndexFileName), healthy);
    EXPECT_TRUE(FolderIndex::Open(folder.Fd()).FindByShareId("sh-1"));
}

} // namespace
} // namespace library
