// SPDX-License-Identifier: MIT
// A walk over a user's pages that is stopped and resumed, with pages that fail on one ask and
// answer on a later one, and songs published or removed in between: every song gets one row,
// in the order the walk reached it.
#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/song_collection.h"

#include "service/request_pool.h"
#include "tests/support/memory_controls.h"
#include "tests/support/scripted_user.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace scripted;
using test_support::TestServer;

/// Entries of a page, as the test service pages them.
constexpr int PageSize = 10;

/// One collection of the walk, and what changed at the service before it.
struct Collection {
    /// Pages that answer without a song list this time.
    std::set<int> failingPages {};
    /// The collection is stopped once it has added this many rows; 0: it runs to its end.
    int stopAfterRows = 0;
    /// Songs the user publishes before this collection (they come first in the list).
    int published = 0;
    /// A song (by number) the user removes before this collection; 0: none.
    int removed = 0;
};

struct WalkCase {
    const char* name;
    /// The user's songs at the start; numbered from 1 in list order.
    int songs;
    std::vector<Collection> collections;
    /// The songs' numbers in row order after the last collection, which runs to its end.
    std::vector<int> rows;
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n)
        numbers.push_back(n);
    return numbers;
}

std::vector<int> Joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const std::vector<int>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// Stops the collection once it has added a given number of rows.
class StoppingControls : public test_support::MemoryControls {
public:
    using test_support::MemoryControls::MemoryControls;

    void StopAfter(int rows, std::atomic<bool>* cancel)
    {
        stopAt_ = rows;
        appended_ = 0;
        cancel_ = cancel;
    }

    int AppendSongRow() override
    {
        const int row = test_support::MemoryControls::AppendSongRow();
        if (++appended_ == stopAt_)
            *cancel_ = true;
        return row;
    }

private:
    int stopAt_ = 0;
    int appended_ = 0;
    std::atomic<bool>* cancel_ = nullptr;
};

service::RetryPolicy QuickRetries()
{
    service::RetryPolicy retries;
    retries.pauses = { std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0) };
    return retries;
}

class Walk : public testing::Test {
protected:
    std::string ShareIdOf(int number) const { return uid_ + "-" + std::to_string(number); }

    /// Scripts the user's pages as they are now, the failing ones without a song list.
    void ScriptPages(const std::vector<std::string>& shareIds, const std::set<int>& failingPages)
    {
        const int pages = (static_cast<int>(shareIds.size()) + PageSize - 1) / PageSize;
        for (int page = 1; page <= pages; ++page) {
            std::string list;
            for (int i = (page - 1) * PageSize; i < std::min(page * PageSize, static_cast<int>(shareIds.size())); ++i)
                list += std::string(list.empty() ? "" : ",") + "{\"title\":\"" + shareIds[static_cast<std::size_t>(i)]
                    + "\",\"shareid\":\"" + shareIds[static_cast<std::size_t>(i)] + "\"}";
            const std::string answer = failingPages.count(page) != 0
                ? Wrapped("{\"code\":-1,\"msg\":\"busy\"}")
                : Wrapped("{\"data\":{\"ugc_total_count\":" + std::to_string(shareIds.size()) + ",\"ugclist\":["
                    + list + "]}}");
            server_.Script(HomepageTarget(uid_, page), { .body = answer });
        }
    }

    TestServer& server_ = TestServer::Instance();
    std::string uid_;
};

class ResumedWalk : public Walk, public testing::WithParamInterface<std::tuple<WalkCase, int>> {};

TEST_P(ResumedWalk, ListsEverySongOnceInOrder)
{
    const auto& [walk, requestsInFlight] = GetParam();
    uid_ = std::string("walk-") + walk.name + "-" + std::to_string(requestsInFlight);
    std::vector<std::string> shareIds;
    for (int n = 1; n <= walk.songs; ++n)
        shareIds.push_back(ShareIdOf(n));
    flows::AppState state;
    flows::RestartCollection(state);
    state.pageCount = (walk.songs + PageSize - 1) / PageSize;
    StoppingControls controls(uid_, fs::temp_directory_path());
    int published = 0;
    for (std::size_t i = 0; i < walk.collections.size(); ++i) {
        const Collection& collection = walk.collections[i];
        SCOPED_TRACE("collection " + std::to_string(i + 1));
        for (int n = 0; n < collection.published; ++n)
            shareIds.insert(shareIds.begin(), uid_ + "-new-" + std::to_string(++published));
        if (collection.removed != 0)
            std::erase(shareIds, ShareIdOf(collection.removed));
        for (const std::string& shareId : shareIds)
            server_.Script("/play?s=" + shareId, { .body = PlayPage(server_.HttpsUrl("/audio/" + shareId)) });
        ScriptPages(shareIds, collection.failingPages);
        std::atomic<bool> cancel { false };
        controls.StopAfter(collection.stopAfterRows, &cancel);
        flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), requestsInFlight);
    }
    std::vector<std::string> listed;
    for (int row = 0; row < controls.SongRowCount(); ++row)
        listed.push_back(text::TextToUtf8(controls.SongKeyOf(row).shareId));
    std::vector<std::string> expected;
    for (const int n : walk.rows)
        expected.push_back(ShareIdOf(n));
    EXPECT_EQ(listed, expected);
    EXPECT_GT(state.pageCursor, state.pageCount) << "the walk did not end";
    EXPECT_TRUE(state.failedPages.empty());
    flows::ReleaseAppState(state);
}

// A new lookup starts a new walk: the songs the walk before it listed are listed again.
TEST_F(Walk, ANewLookupListsTheSongsAgain)
{
    constexpr int Songs = 15;
    uid_ = "walk-again";
    std::vector<std::string> shareIds;
    for (int n = 1; n <= Songs; ++n) {
        shareIds.push_back(ShareIdOf(n));
        server_.Script("/play?s=" + shareIds.back(), { .body = PlayPage(server_.HttpsUrl("/audio/x")) });
    }
    ScriptPages(shareIds, {});
    flows::AppState state;
    for (int lookup = 1; lookup <= 2; ++lookup) {
        SCOPED_TRACE("lookup " + std::to_string(lookup));
        flows::RestartCollection(state);
        state.pageCount = (Songs + PageSize - 1) / PageSize;
        test_support::MemoryControls controls(uid_, fs::temp_directory_path());
        const std::atomic<bool> cancel { false };
        flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), service::RequestsInFlight);
        EXPECT_EQ(controls.SongRowCount(), Songs);
    }
    flows::ReleaseAppState(state);
}

INSTANTIATE_TEST_SUITE_P(StopsAndFailedPages, ResumedWalk,
    testing::Combine(
        testing::Values(
            // Stopped with page 2 half listed; page 2 fails on the next ask (the walk's and its
            // ask after the walk), then answers on a later collection.
            WalkCase { "WalkPage", 20,
                { { .stopAfterRows = 13 }, { .failingPages = { 2 } }, {} }, Range(1, 20) },
            // Page 1 fails in the walk and its ask after it; asked again, it is stopped half
            // listed, fails once more, and answers at last.
            WalkCase { "ReAskedPage", 20,
                { { .failingPages = { 1 } }, { .stopAfterRows = 3 }, { .failingPages = { 1 } }, {} },
                Joined({ Range(11, 20), Range(1, 10) }) },
            // Page 2 left half listed, then page 3 too while page 2 failed: page 3 goes on
            // where it was, page 2 is asked again after it.
            WalkCase { "TwoHalfListedPages", 30,
                { { .stopAfterRows = 13 }, { .failingPages = { 2 }, .stopAfterRows = 5 }, {} },
                Joined({ Range(1, 13), Range(21, 30), Range(14, 20) }) },
            // A song published after the stop moves every entry one place on: the last of
            // page 2's listed songs is now where the walk goes on. The new song is on page 1,
            // which this walk has passed.
            WalkCase { "ASongPublishedMeanwhile", 25, { { .stopAfterRows = 13 }, { .published = 1 } }, Range(1, 25) },
            // A song removed after the stop moves every entry one place back: the first song
            // page 2 has not listed is now before where the walk goes on.
            WalkCase { "ASongRemovedMeanwhile", 25, { { .stopAfterRows = 13 }, { .removed = 5 } }, Range(1, 25) },
            // Both: page 2's songs that moved to page 3 are listed there, the rest of page 2
            // when it answers.
            WalkCase { "PublishedAndPageFails", 25,
                { { .stopAfterRows = 13 }, { .failingPages = { 2 }, .published = 1 }, {} },
                Joined({ Range(1, 13), Range(20, 25), Range(14, 19) }) }),
        testing::Values(1, service::RequestsInFlight)),
    [](const testing::TestParamInfo<std::tuple<WalkCase, int>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "InFlight";
    });

} // namespace
