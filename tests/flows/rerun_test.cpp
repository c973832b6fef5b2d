// SPDX-License-Identifier: MIT
// A collection run again over a user whose songs the download folder holds, and a collection
// that follows a lookup: against the recording test server, only what the list cannot know
// without asking goes on the wire, and the list is the one a collection that asks for
// everything makes, but for the songs the folder holds whole.
#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/service_routines.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "flows/user_lookup.h"

#include "library/folder_index.h"
#include "tests/support/memory_controls.h"
#include "tests/support/scripted_user.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace scripted;
using test_support::MemoryControls;
using test_support::RecordedRequest;
using test_support::TestServer;

/// Songs of every user here: pages of 10, 10 and 5.
constexpr int Songs = 25;
constexpr int Pages = 3;

service::RetryPolicy QuickRetries()
{
    service::RetryPolicy retries;
    retries.pauses = { std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0) };
    return retries;
}

std::vector<RecordedRequest> RequestsSince(std::size_t before)
{
    std::vector<RecordedRequest> all = TestServer::Instance().Requests();
    return { all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end() };
}

/// How many of the requests were for target.
std::size_t RequestsFor(const std::vector<RecordedRequest>& requests, const std::string& target)
{
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [&](const RecordedRequest& request) { return request.Target() == target; }));
}

/// The targets of the requests that begin with prefix, as a set with repeats.
std::multiset<std::string> TargetsStartingWith(const std::vector<RecordedRequest>& requests, std::string_view prefix)
{
    std::multiset<std::string> targets;
    for (const RecordedRequest& request : requests) {
        if (request.Target().starts_with(prefix))
            targets.insert(request.Target());
    }
    return targets;
}

text::Text Utf8(const std::string& text)
{
    return text::Utf8StringToText(text);
}

/// Takes an index back to the first layout, as an earlier program left it: the columns the
/// second layout added go, their values with them.
void DowngradeToFirstLayout(const fs::path& index)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
    const char* sql = "ALTER TABLE songs DROP COLUMN plain_http; ALTER TABLE songs DROP COLUMN address;"
                      " ALTER TABLE songs DROP COLUMN inode; ALTER TABLE songs DROP COLUMN modified_ns;"
                      " PRAGMA user_version = 1";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

int LayoutOf(const fs::path& index)
{
    sqlite3* db = nullptr;
    int layout = -1;
    if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* version = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK
            && sqlite3_step(version) == SQLITE_ROW)
            layout = sqlite3_column_int(version, 0);
        sqlite3_finalize(version);
    }
    sqlite3_close(db);
    return layout;
}

class Rerun : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        uid_ = "rerun-" + name;
        folder_ = fs::temp_directory_path() / ("rerun-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string ShareIdOf(const std::string& uid, int n) { return uid + "-" + std::to_string(n); }
    static std::string TitleOf(int n) { return "Song " + std::to_string(n); }
    /// Where the first download fetched a song from, and where its play page points now: the
    /// two differ, so that a row tells which of them it came from.
    static std::string FirstAudio(const std::string& shareId) { return "/audio/" + shareId; }
    static std::string AudioNow(const std::string& shareId) { return "/audio-now/" + shareId; }

    /// Scripts a user of Songs songs: its pages, each song's play page and its audio at both
    /// addresses.
    void ScriptUser(const std::string& uid)
    {
        std::vector<Song> page;
        for (int n = 1; n <= Songs; ++n) {
            const std::string shareId = ShareIdOf(uid, n);
            // A fixed start, so that no song's bytes happen to begin as a page or JSON would.
            const std::string bytes = "audio " + SongBytes(shareId, 3000 + static_cast<std::size_t>(n));
            server_.Script(FirstAudio(shareId), { .body = bytes });
            server_.Script(AudioNow(shareId), { .body = bytes });
            server_.Script("/play?s=" + shareId, { .body = PlayPage(server_.HttpsUrl(AudioNow(shareId))) });
            page.push_back({ TitleOf(n), shareId });
            if (page.size() == static_cast<std::size_t>(service::SongsPerPage) || n == Songs) {
                const int number = (n - 1) / service::SongsPerPage + 1;
                server_.Script(HomepageTarget(uid, number),
                    { .body = Wrapped(HomepageJson(server_.HttpsUrl("/avatar/" + uid), Songs, page)) });
                page.clear();
            }
        }
    }

    /// Saves the songs numbered in songs into folder with a real download from their first
    /// addresses, as an earlier run did.
    void SaveEarlier(const std::set<int>& songs, const fs::path& folder)
    {
        MemoryControls controls(Utf8(uid_), folder);
        for (const int n : songs) {
            const std::string shareId = ShareIdOf(uid_, n);
            const int row = controls.AppendSongRow();
            controls.SetSongCell(row, flows::TitleColumn, Utf8(TitleOf(n)));
            controls.SetSongCell(row, flows::AddressColumn, server_.HttpsUrl(FirstAudio(shareId)));
            controls.SetSongKey(row, { .shareId = shareId, .uid = uid_ });
        }
        const std::atomic<bool> cancel { false };
        flows::DownloadSongs(controls, folder, cancel, QuickRetries(), service::RequestsInFlight);
        for (const flows::SongRow& row : controls.Rows())
            ASSERT_EQ(row[flows::StatusColumn], Utf8("下载完成")) << row[flows::TitleColumn];
    }

    /// Sets state up for a new walk over a user of Songs songs, as a lookup leaves it.
    static void StartWalk(flows::AppState& state)
    {
        flows::RestartCollection(state);
        state.songTotal = Songs;
        state.pageCount = Pages;
    }

    TestServer& server_ = TestServer::Instance();
    std::string uid_;
    fs::path folder_;
};

struct SavedFolderCase {
    const char* name;
    /// The index's layout when the collection opens it: 2, or 1 as an earlier program left it.
    int layout;
    int requestsInFlight;
};

void PrintTo(const SavedFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavedFolder : public Rerun, public testing::WithParamInterface<SavedFolderCase> {};

// Half of the user's songs were saved by an earlier run; since then one file was deleted and
// one grew. The collection asks for the play pages of exactly the songs the folder does not
// hold whole; the others are listed "已下载" with the address the index recorded (a first-layout
// index recorded none), in the user's order. The download that follows fetches only the songs
// the folder lacks, and leaves the grown file, which the user may have changed, as it is.
TEST_P(SavedFolder, AsksOnlyForTheSongsItDoesNotHoldWhole)
{
    const SavedFolderCase& c = GetParam();
    ScriptUser(uid_);
    std::set<int> savedEarlier;
    for (int n = 1; n <= Songs; n += 2)
        savedEarlier.insert(n);
    ASSERT_NO_FATAL_FAILURE(SaveEarlier(savedEarlier, folder_));
    constexpr int Deleted = 3;
    constexpr int Grown = 5;
    fs::remove(folder_ / (TitleOf(Deleted) + ".m4a"));
    std::ofstream(folder_ / (TitleOf(Grown) + ".m4a"), std::ios::binary | std::ios::app) << "one byte more";
    if (c.layout == 1) {
        ASSERT_NO_FATAL_FAILURE(DowngradeToFirstLayout(folder_ / library::IndexFileName));
    }
    const auto whole = [&](int n) { return savedEarlier.count(n) != 0 && n != Deleted && n != Grown; };

    flows::AppState state;
    StartWalk(state);
    MemoryControls controls(Utf8(uid_), folder_);
    const std::atomic<bool> cancel { false };
    std::size_t before = server_.Requests().size();
    flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), c.requestsInFlight, 0, folder_);
    const std::vector<RecordedRequest> collection = RequestsSince(before);

    std::multiset<std::string> expectedPlays;
    std::multiset<std::string> expectedPages;
    std::vector<flows::SongRow> expectedRows;
    for (int n = 1; n <= Songs; ++n) {
        const std::string shareId = ShareIdOf(uid_, n);
        if (!whole(n))
            expectedPlays.insert("/play?s=" + shareId);
        const std::string address = !whole(n) ? server_.HttpsUrl(AudioNow(shareId))
            : c.layout == 2                   ? server_.HttpsUrl(FirstAudio(shareId))
                                              : std::string();
        expectedRows.push_back(
            { std::to_string(n), Utf8(TitleOf(n)), address, Utf8(whole(n) ? "已下载" : "等待下载") });
    }
    for (int page = 1; page <= Pages; ++page)
        expectedPages.insert(HomepageTarget(uid_, page));
    EXPECT_EQ(TargetsStartingWith(collection, "/play"), expectedPlays);
    EXPECT_EQ(TargetsStartingWith(collection, HomepagePath), expectedPages);
    EXPECT_EQ(controls.Rows(), expectedRows);
    EXPECT_EQ(controls.StatusText(), Utf8("第3页，解析完成"));
    EXPECT_EQ(LayoutOf(folder_ / library::IndexFileName), library::SchemaVersion) << "migrated on open";

    before = server_.Requests().size();
    flows::DownloadSongs(controls, folder_, cancel, QuickRetries(), c.requestsInFlight);
    std::multiset<std::string> expectedAudio;
    for (int n = 1; n <= Songs; ++n) {
        if (savedEarlier.count(n) == 0 || n == Deleted)
            expectedAudio.insert(AudioNow(ShareIdOf(uid_, n)));
    }
    const std::vector<RecordedRequest> download = RequestsSince(before);
    EXPECT_EQ(TargetsStartingWith(download, "/audio"), expectedAudio);
    for (int n = 1; n <= Songs; ++n) {
        const bool held = savedEarlier.count(n) != 0 && n != Deleted;
        EXPECT_EQ(controls.SongCell(n - 1, flows::StatusColumn), Utf8(held ? "已下载" : "下载完成")) << n;
    }
    flows::ReleaseAppState(state);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SavedFolder,
    testing::Values(SavedFolderCase { "SecondLayout_OneAtATime", 2, 1 },
        SavedFolderCase { "SecondLayout_FourInFlight", 2, 4 },
        SavedFolderCase { "FirstLayoutMigrated_FourInFlight", 1, 4 }),
    [](const testing::TestParamInfo<SavedFolderCase>& info) { return std::string(info.param.name); });

// A folder that cannot tell which songs it holds: every song is asked for and listed as
// without one, and the collection leaves the folder as it found it (none made, no index).
TEST_F(Rerun, AFolderWithoutAnIndexIsOnlyLookedAt)
{
    struct Case {
        const char* what;
        fs::path folder;
        bool exists;
    };
    const Case cases[] = {
        { "a folder that does not exist", folder_ / "not-made", false },
        { "a folder without an index", folder_, true },
        { "a relative folder", fs::path("relative-folder"), false },
        { "no folder", fs::path(), false },
    };
    ScriptUser(uid_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flows::AppState state;
        StartWalk(state);
        MemoryControls controls(Utf8(uid_), folder_);
        const std::atomic<bool> cancel { false };
        const std::size_t before = server_.Requests().size();
        flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), service::RequestsInFlight, 0, c.folder);
        EXPECT_EQ(TargetsStartingWith(RequestsSince(before), "/play").size(), static_cast<std::size_t>(Songs));
        ASSERT_EQ(controls.Rows().size(), static_cast<std::size_t>(Songs));
        for (const flows::SongRow& row : controls.Rows())
            EXPECT_EQ(row[flows::StatusColumn], Utf8("等待下载"));
        if (!c.folder.empty()) {
            EXPECT_EQ(fs::exists(c.folder), c.exists);
            EXPECT_FALSE(fs::exists(c.folder / library::IndexFileName));
        }
        flows::ReleaseAppState(state);
    }
}

// The window's collection asks the folder a download would save into at that moment: the
// folder box's, or the default folder when the box is empty, which it does not create.
TEST_F(Rerun, TheWindowsCollectionAsksTheFolderTheDownloadWouldUse)
{
    struct Case {
        const char* what;
        /// The folder box, relative to the test's folder; empty: the box is empty.
        std::string box;
        /// The default folder, relative to the test's folder.
        std::string defaultFolder;
        /// Whether the folder asked is the one holding the saved songs.
        bool asksSavedFolder;
    };
    const Case cases[] = {
        { "the box names the folder", "saved", "elsewhere", true },
        { "an empty box: the default folder", "", "saved", true },
        { "the box names another folder", "other", "saved", false },
    };
    const fs::path& base = folder_;
    fs::create_directories(base / "saved");
    fs::create_directories(base / "other");
    ScriptUser(uid_);
    std::set<int> everySong;
    for (int n = 1; n <= Songs; ++n)
        everySong.insert(n);
    ASSERT_NO_FATAL_FAILURE(SaveEarlier(everySong, base / "saved"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flows::AppState state;
        StartWalk(state);
        MemoryControls controls(Utf8(uid_), c.box.empty() ? fs::path() : base / c.box);
        const flows::HandlerRoutines routines
            = flows::ServiceRoutines(state, controls, ServerHost(), base / c.defaultFolder);
        const std::atomic<bool> cancel { false };
        const std::size_t before = server_.Requests().size();
        routines.collectSongs(cancel);
        EXPECT_EQ(TargetsStartingWith(RequestsSince(before), "/play").size(),
            c.asksSavedFolder ? 0u : static_cast<std::size_t>(Songs));
        ASSERT_EQ(controls.Rows().size(), static_cast<std::size_t>(Songs));
        EXPECT_EQ(controls.Rows().back()[flows::StatusColumn], Utf8(c.asksSavedFolder ? "已下载" : "等待下载"));
        EXPECT_EQ(controls.FolderPath(), c.box.empty() ? fs::path() : base / c.box) << "the box is left as it was";
        EXPECT_FALSE(fs::exists(base / "elsewhere"));
        flows::ReleaseAppState(state);
    }
}

/// Stops the collection once it has added a given number of rows.
class StoppingControls : public MemoryControls {
public:
    StoppingControls(text::Text uid, std::atomic<bool>& cancel, int stopAfterRows)
        : MemoryControls(std::move(uid))
        , cancel_(cancel)
        , stopAfterRows_(stopAfterRows)
    {
    }

    int AppendSongRow() override
    {
        const int row = MemoryControls::AppendSongRow();
        if (++appended_ == stopAfterRows_)
            cancel_ = true;
        return row;
    }

private:
    std::atomic<bool>& cancel_;
    int stopAfterRows_;
    int appended_ = 0;
};

struct LookupCase {
    const char* name;
    /// The UID box at the collection: the user looked up ("looked-up") or another ("other").
    const char* collected;
    /// The first collection is stopped once it has listed this many rows, and a second one
    /// goes on with the walk; 0: one collection, to its end.
    int stopAfterRows;
    /// Requests for page 1 of the user collected, the lookup's included.
    std::size_t pageOneAsked;
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookupThenCollection : public Rerun, public testing::WithParamInterface<LookupCase> {};

// The lookup's page 1 is the walk's page 1 when the walk begins there for the user looked up:
// it is asked for once. Another UID in the box, or a walk that goes on after a stop, asks for
// it as a walk without a lookup does. Either way the list holds the collected user's songs,
// each once, in order.
TEST_P(LookupThenCollection, AsksForPageOneOnlyWhenItHasNotGotIt)
{
    const LookupCase& c = GetParam();
    const std::string lookedUp = uid_ + "-looked-up";
    const std::string collected = uid_ + "-" + c.collected;
    ScriptUser(lookedUp);
    if (collected != lookedUp)
        ScriptUser(collected);
    flows::AppState state;
    const std::size_t before = server_.Requests().size();
    flows::RestartCollection(state);
    const std::atomic<bool> noCancel { false };
    MemoryControls lookupControls(Utf8(lookedUp));
    flows::ShowFoundUser(state, lookupControls,
        flows::FindUser(ServerHost(), lookedUp, noCancel, flows::LookupRequestDeadline, QuickRetries()));
    ASSERT_EQ(state.songTotal, Songs);

    std::atomic<bool> cancel { false };
    StoppingControls controls(Utf8(collected), cancel, c.stopAfterRows);
    flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), service::RequestsInFlight);
    if (c.stopAfterRows > 0) {
        ASSERT_TRUE(cancel.load());
        cancel = false;
        flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), service::RequestsInFlight);
    }
    const std::vector<RecordedRequest> requests = RequestsSince(before);
    EXPECT_EQ(RequestsFor(requests, HomepageTarget(collected, 1)), c.pageOneAsked);
    if (c.stopAfterRows == 0) {
        EXPECT_EQ(RequestsFor(requests, HomepageTarget(collected, 2)), 1u);
    }
    std::vector<std::string> listed;
    std::vector<std::string> expected;
    for (const flows::SongRow& row : controls.Rows())
        listed.push_back(text::TextToUtf8(row[flows::AddressColumn]));
    for (int n = 1; n <= Songs; ++n)
        expected.push_back(server_.HttpsUrl(AudioNow(ShareIdOf(collected, n))));
    EXPECT_EQ(listed, expected);
    EXPECT_GT(state.pageCursor, state.pageCount) << "the walk ended";
    flows::ReleaseAppState(state);
}

INSTANTIATE_TEST_SUITE_P(PageOne, LookupThenCollection,
    testing::Values(LookupCase { "TheUserLookedUp", "looked-up", 0, 1 },
        LookupCase { "AnotherUidInTheBox", "other", 0, 1 },
        LookupCase { "AWalkGoingOnAfterAStop", "looked-up", 3, 2 }),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

} // namespace
