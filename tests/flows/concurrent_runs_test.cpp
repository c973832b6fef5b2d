// SPDX-License-Identifier: MIT
// The collection and the download with several requests in flight, against the recording test
// server: what went on the wire (which requests, in which order, how many at once, over how
// many connections) and what the list shows, compared with a run of one request at a time.
#include "flows/control_ops.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "library/disk_sync.h"

#include "service/homepage.h"
#include "service/request_pool.h"
#include "tests/support/memory_controls.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include "tests/support/scripted_user.h"
#include "tests/support/song_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TestServer;
using namespace scripted;

std::string HomepageAnswer(int total, const std::vector<Song>& songs)
{
    std::string list;
    for (const Song& song : songs)
        list += std::string(list.empty() ? "" : ",") + "{\"title\":\"" + song.title + "\",\"shareid\":\"" + song.shareId
            + "\"}";
    return Wrapped("{\"data\":{\"ugc_total_count\":" + std::to_string(total) + ",\"ugclist\":[" + list + "]}}");
}

using test_support::MemoryControls;
using test_support::Row;

/// Retries without pauses, so that a fault costs no time.
service::RetryPolicy QuickRetries()
{
    service::RetryPolicy retries;
    retries.pauses = { std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0) };
    return retries;
}

/// The requests that arrived at the server since before (an index into its record).
std::vector<RecordedRequest> RequestsSince(std::size_t before)
{
    std::vector<RecordedRequest> all = TestServer::Instance().Requests();
    return { all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end() };
}

/// Turns cancel on, from a thread of its own, once the server has had at least count requests
/// since before: a stop that lands while those requests are in flight.
std::thread StopAfterRequests(std::atomic<bool>& cancel, std::size_t before, std::size_t count)
{
    return std::thread([&cancel, before, count] {
        while (RequestsSince(before).size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
}

int MostInFlight(const std::vector<RecordedRequest>& requests)
{
    int most = 0;
    for (const RecordedRequest& request : requests)
        most = std::max(most, request.inFlight);
    return most;
}

std::size_t ConnectionsUsed(const std::vector<RecordedRequest>& requests)
{
    std::set<int> ports;
    for (const RecordedRequest& request : requests)
        ports.insert(request.peerPort);
    return ports.size();
}

/// A request as the server saw it, timing aside: request line and header lines.
std::string WireText(const RecordedRequest& request)
{
    std::string text = request.requestLine;
    for (const std::string& line : request.headerLines)
        text += "\n" + line;
    return text;
}

class ConcurrentRuns : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        uid_ = "concurrent-" + name;
        folder_ = fs::temp_directory_path() / ("concurrent-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    /// Scripts a user whose pages hold pageSizes songs; each answer comes after delayMs, so
    /// that requests overlap. Gives the songs in list order.
    std::vector<Song> ScriptUser(
        const std::vector<int>& pageSizes, int delayMs,
        const std::function<std::string(int)>& titleOf = [](int n) { return "Song " + std::to_string(n); })
    {
        int total = 0;
        for (const int size : pageSizes)
            total += size;
        std::vector<Song> all;
        for (std::size_t page = 0; page < pageSizes.size(); ++page) {
            std::vector<Song> songs;
            for (int i = 0; i < pageSizes[page]; ++i) {
                const int n = static_cast<int>(all.size()) + 1;
                Song song { titleOf(n), uid_ + "-" + std::to_string(n) };
                server_.Script("/play?s=" + song.shareId,
                    { .body = PlayPage(server_.HttpUrl("/audio/" + song.shareId)), .delayMs = delayMs });
                songs.push_back(song);
                all.push_back(song);
            }
            server_.Script(HomepageTarget(uid_, static_cast<int>(page) + 1),
                { .body = HomepageAnswer(total, songs), .delayMs = delayMs });
        }
        pageCount_ = static_cast<int>(pageSizes.size());
        return all;
    }

    struct Collected {
        std::vector<Row> rows;
        std::vector<text::Text> statusTexts;
        std::int32_t pageCursor = 0;
        std::vector<RecordedRequest> requests;
    };

    Collected Collect(int requestsInFlight, const service::RetryPolicy& retries = QuickRetries())
    {
        flows::AppState state;
        state.pageCursor = 1;
        state.pageCount = pageCount_;
        MemoryControls controls(uid_, folder_);
        const std::atomic<bool> cancel { false };
        const std::size_t before = server_.Requests().size();
        flows::CollectSongs(state, controls, ServerHost(), cancel, retries, requestsInFlight);
        Collected collected { controls.Rows(), controls.StatusTexts(), state.pageCursor, RequestsSince(before) };
        flows::ReleaseAppState(state);
        return collected;
    }

    TestServer& server_ = TestServer::Instance();
    std::string uid_;
    fs::path folder_;
    int pageCount_ = 0;
};

// The same user collected one request at a time and with 2, 4, 8 and 16 in flight (and so with
// more pages kept ahead): the same requests, byte for byte, the same rows and status texts; with
// one at a time, in the walk's own order.
TEST_F(ConcurrentRuns, ACollectionAsksAndListsAsARunOfOneRequestAtATime)
{
    const std::vector<int> pageSizes { 10, 10, 10, 10, 10, 5 };
    constexpr int AnswerDelayMs = 20;
    const std::vector<Song> songs = ScriptUser(pageSizes, AnswerDelayMs);

    const Collected single = Collect(1);
    std::vector<std::string> walkOrder;
    for (std::size_t page = 0, n = 0; page < pageSizes.size(); ++page) {
        walkOrder.push_back(HomepageTarget(uid_, static_cast<int>(page) + 1));
        for (int i = 0; i < pageSizes[page]; ++i, ++n)
            walkOrder.push_back("/play?s=" + songs[n].shareId);
    }
    std::vector<std::string> singleOrder;
    for (const RecordedRequest& request : single.requests)
        singleOrder.push_back(request.Target());
    EXPECT_EQ(singleOrder, walkOrder);
    EXPECT_EQ(MostInFlight(single.requests), 1);
    ASSERT_EQ(single.rows.size(), songs.size());
    for (std::size_t n = 0; n < songs.size(); ++n) {
        EXPECT_EQ(single.rows[n][flows::SerialColumn], std::to_string(n + 1));
        EXPECT_EQ(single.rows[n][flows::TitleColumn], songs[n].title);
        EXPECT_EQ(single.rows[n][flows::AddressColumn], server_.HttpUrl("/audio/" + songs[n].shareId));
        EXPECT_EQ(single.rows[n][flows::StatusColumn], text::Utf8StringToText("等待下载"));
    }
    std::vector<text::Text> pageTexts;
    for (std::size_t page = 1; page <= pageSizes.size(); ++page)
        pageTexts.push_back(text::Utf8StringToText("第" + std::to_string(page) + "页，解析完成"));
    EXPECT_EQ(single.statusTexts, pageTexts);

    std::multiset<std::string> singleWire;
    for (const RecordedRequest& request : single.requests)
        singleWire.insert(WireText(request));
    for (const int inFlight : { 2, service::RequestsInFlight, 8, 16 }) {
        const Collected several = Collect(inFlight);
        std::multiset<std::string> wire;
        for (const RecordedRequest& request : several.requests)
            wire.insert(WireText(request));
        EXPECT_EQ(wire, singleWire) << inFlight << " in flight: the same requests, header lines and all";
        EXPECT_EQ(several.rows, single.rows) << inFlight;
        EXPECT_EQ(several.statusTexts, single.statusTexts) << inFlight;
        EXPECT_EQ(several.pageCursor, single.pageCursor) << inFlight;
        EXPECT_LE(MostInFlight(several.requests), inFlight);
        EXPECT_GT(MostInFlight(several.requests), 1) << inFlight << " in flight, yet never two at once";
        EXPECT_LE(ConnectionsUsed(several.requests), static_cast<std::size_t>(inFlight));

        // A play page goes out only once the answer of the page that lists it is in. The
        // server stamps an answer as sent after the client may have read it (with many threads
        // in flight it often does); the answer cannot have left before the page's delay.
        std::map<std::string, double> pageAnswered;
        for (const RecordedRequest& request : several.requests) {
            if (request.Target().starts_with(HomepagePath))
                pageAnswered[request.Target()] = request.arrivedAt + AnswerDelayMs / 1000.0;
        }
        for (std::size_t page = 0, n = 0; page < pageSizes.size(); ++page) {
            const double answered = pageAnswered[HomepageTarget(uid_, static_cast<int>(page) + 1)];
            for (int i = 0; i < pageSizes[page]; ++i, ++n) {
                for (const RecordedRequest& request : several.requests) {
                    if (request.Target() == "/play?s=" + songs[n].shareId) {
                        EXPECT_GE(request.arrivedAt, answered) << songs[n].shareId;
                    }
                }
            }
        }
    }
}

// Walks that a page ends before pageCount: failed pages in a row under a lying total, and an
// empty page followed by pages that list songs all the same. Up to 5 in flight the walk asks
// for exactly the requests a walk of one request at a time asks for. With more, pages are
// asked side by side, so a few pages past the end may have been asked, never more than the
// pages awaited at once less one and never past pageCount; their answers are not read: no
// play page of theirs is asked for, and the rows, the status texts and where the walk goes on
// are those of one request at a time.
TEST_F(ConcurrentRuns, AWalkThatAPageEndsReadsNoPageBeyondIt)
{
    struct Case {
        const char* name;
        std::vector<int> pageSizes;
        int pageCount;
        /// Pages answering 404 (past the scripted ones).
        std::vector<int> failing;
        std::size_t rows;
        const char* lastStatus;
        std::int32_t pageCursor;
    };
    const Case cases[] = {
        { "three failed pages", { 10, 10 }, 9, { 3, 4, 5, 6, 7, 8, 9 }, 20, "第5页，连续3页失败，解析停止", 3 },
        { "an empty page", { 10, 10, 0, 10, 10, 10 }, 6, {}, 20, "第3页，解析完成", 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uid_ = std::string("concurrent-ends-") + (c.failing.empty() ? "empty" : "failed");
        ScriptUser(c.pageSizes, 5);
        pageCount_ = c.pageCount;
        for (const int page : c.failing)
            server_.Script(HomepageTarget(uid_, page), { .status = 404, .reason = "Not Found", .body = "gone" });
        const Collected single = Collect(1);
        ASSERT_EQ(single.rows.size(), c.rows);
        EXPECT_EQ(single.statusTexts.back(), text::Utf8StringToText(c.lastStatus));
        EXPECT_EQ(single.pageCursor, c.pageCursor);
        std::multiset<std::string> singleWire;
        int lastPageAsked = 0;
        for (const RecordedRequest& request : single.requests) {
            singleWire.insert(WireText(request));
            for (int page = 1; page <= c.pageCount; ++page)
                lastPageAsked = request.Target() == HomepageTarget(uid_, page) ? page : lastPageAsked;
        }
        for (const int inFlight : { 1, 2, service::RequestsInFlight, 5, 8, 16 }) {
            SCOPED_TRACE(std::to_string(inFlight) + " in flight");
            const Collected several = Collect(inFlight);
            std::multiset<std::string> beyond;
            for (const RecordedRequest& request : several.requests) {
                const auto same = singleWire.find(WireText(request));
                if (same != singleWire.end())
                    singleWire.erase(same);
                else
                    beyond.insert(request.Target());
            }
            EXPECT_TRUE(singleWire.empty()) << "a request of one at a time was not made";
            for (const RecordedRequest& request : single.requests)
                singleWire.insert(WireText(request));
            std::multiset<std::string> pagesPast;
            const int mostPast = static_cast<int>(flows::PagesSideBySideFor(inFlight)) - 1;
            for (int page = lastPageAsked + 1; page <= std::min(c.pageCount, lastPageAsked + mostPast); ++page)
                pagesPast.insert(HomepageTarget(uid_, page));
            EXPECT_TRUE(std::includes(pagesPast.begin(), pagesPast.end(), beyond.begin(), beyond.end()))
                << beyond.size() << " requests more than one at a time, not all pages just past its end";
            if (inFlight <= 5) {
                EXPECT_TRUE(beyond.empty());
            }
            EXPECT_EQ(several.rows, single.rows);
            EXPECT_EQ(several.statusTexts, single.statusTexts);
            EXPECT_EQ(several.pageCursor, single.pageCursor);
        }
    }
}

// The homepage pages a walk awaits at once, as the server saw them: at up to 5 in flight one
// at a time, so a page's answer time is paid page after page; with more, side by side while
// the pages list songs, as many as PagesSideBySideFor says and no more.
TEST_F(ConcurrentRuns, MoreInFlightAwaitsPagesSideBySide)
{
    constexpr int AnswerDelayMs = 40;
    ScriptUser({ 10, 10, 10, 10, 10, 10, 10, 10, 10, 10 }, AnswerDelayMs);
    for (const int inFlight : { service::RequestsInFlight, 8, 16 }) {
        SCOPED_TRACE(std::to_string(inFlight) + " in flight");
        const Collected collected = Collect(inFlight);
        ASSERT_EQ(collected.rows.size(), 100u);
        // A page is awaited at least from its arrival until its delay is over: the server may
        // stamp an answer as sent after the client has read it and asked for the next page.
        std::vector<std::pair<double, int>> edges;
        for (const RecordedRequest& request : collected.requests) {
            if (request.Target().starts_with(HomepagePath)) {
                edges.emplace_back(request.arrivedAt, 1);
                edges.emplace_back(request.arrivedAt + AnswerDelayMs / 1000.0, -1);
            }
        }
        // A page awaited until the instant the next arrives does not overlap it.
        std::sort(edges.begin(), edges.end());
        int atOnce = 0;
        int mostAtOnce = 0;
        for (const auto& [at, step] : edges)
            mostAtOnce = std::max(mostAtOnce, atOnce += step);
        const int sideBySide = static_cast<int>(flows::PagesSideBySideFor(inFlight));
        EXPECT_LE(mostAtOnce, sideBySide);
        if (inFlight <= 5) {
            EXPECT_EQ(mostAtOnce, 1);
        } else {
            EXPECT_GT(mostAtOnce, 1) << "the pages were awaited one at a time";
        }
    }
}

// One play page of page 1 answers late. Meanwhile the walk goes on asking for pages as far as
// the pages it keeps ahead reach, and no further: page 1's rows wait for that song, and a walk
// that keeps every page it reads unlisted would ask for the user's whole list while one song
// holds it up. More requests in flight keep more pages ahead, so that their threads have work.
TEST_F(ConcurrentRuns, ASlowSongHoldsTheWalkOnlyAsFarAsItsPagesAhead)
{
    struct Case {
        int inFlight;
        /// Pages asked for before the slow song's answer was sent.
        std::size_t pagesAsked;
    };
    const Case cases[] = { { 1, 1 }, { service::RequestsInFlight, 2 }, { 8, 3 }, { 16, 5 } };
    const std::vector<Song> songs = ScriptUser({ 10, 10, 10, 10, 10, 10, 10, 10 }, 0);
    const std::string slow = "/play?s=" + songs[0].shareId;
    server_.Script(slow, { .body = PlayPage(server_.HttpUrl("/audio/" + songs[0].shareId)), .delayMs = 1500 });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inFlight) + " in flight");
        const Collected collected = Collect(c.inFlight);
        double slowAnswered = -1;
        for (const RecordedRequest& request : collected.requests) {
            if (request.Target() == slow)
                slowAnswered = request.answeredAt;
        }
        ASSERT_GE(slowAnswered, 0);
        std::size_t pagesBefore = 0;
        for (const RecordedRequest& request : collected.requests)
            pagesBefore += request.Target().starts_with(HomepagePath) && request.arrivedAt < slowAnswered ? 1 : 0;
        EXPECT_EQ(pagesBefore, c.pagesAsked);
        ASSERT_EQ(collected.rows.size(), songs.size());
        EXPECT_EQ(collected.rows.front()[flows::TitleColumn], songs.front().title) << "listed first all the same";
    }
}

// A play page answers 429 with "Retry-After: 1" once: for that second, no request of the run
// begins, and then the run goes on.
TEST_F(ConcurrentRuns, TooManyRequestsWithRetryAfterPausesTheWholeRun)
{
    // Answers slow enough that, without a run-wide pause, the other threads would go on asking
    // for the rest of page 1 and page 2 well into the pause.
    const std::vector<Song> songs = ScriptUser({ 10, 10, 10 }, 100);
    const std::string limited = "/play?s=" + songs[3].shareId;
    server_.Script(limited, { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 1" } });
    service::RetryPolicy retries;
    // When the run took the pause, on the clock the server stamps requests with (both are the
    // system's monotonic clock): a loaded machine may read the 429 well after it was sent.
    std::atomic<double> pauseBegan { -1 };
    retries.wait = [&](std::chrono::milliseconds pause, const std::atomic<bool>* cancel) {
        pauseBegan = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        server_.Script(limited, { .body = PlayPage(server_.HttpUrl("/audio/" + songs[3].shareId)) });
        return service::PauseUnlessCancelled(pause, cancel);
    };
    const Collected collected = Collect(service::RequestsInFlight, retries);
    ASSERT_EQ(collected.rows.size(), songs.size());
    EXPECT_EQ(collected.rows[3][flows::AddressColumn], server_.HttpUrl("/audio/" + songs[3].shareId));

    double refused = -1;
    double refusedArrived = -1;
    double retried = -1;
    for (const RecordedRequest& request : collected.requests) {
        if (request.Target() != limited)
            continue;
        if (refused < 0) {
            refused = request.answeredAt;
            refusedArrived = request.arrivedAt;
        } else {
            retried = request.arrivedAt;
        }
    }
    ASSERT_GE(refused, 0);
    ASSERT_GE(retried, 0);
    constexpr double RetryAfterSeconds = 1.0;
    EXPECT_GE(retried - refused, RetryAfterSeconds) << "the pause the server asked for";
    // Requests sent before the run took the pause may still arrive just after it; when the
    // pause ends, the retry and new requests go out together.
    // The server stamps its answer once it is sent, which the client may read first: the
    // pause follows the refused request's arrival.
    ASSERT_GE(pauseBegan.load(), refusedArrived);
    constexpr double InFlightGrace = 0.2;
    std::vector<std::string> duringPause;
    for (const RecordedRequest& request : collected.requests) {
        if (request.arrivedAt > pauseBegan + InFlightGrace && request.arrivedAt < refused + RetryAfterSeconds)
            duringPause.push_back(
                request.Target() + " at +" + std::to_string(request.arrivedAt - pauseBegan) + " s into the pause");
    }
    EXPECT_EQ(duringPause, std::vector<std::string> {}) << "requests that began during the pause";
}

std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (test_support::IsIndexFile(entry.path().filename().string()))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        contents[entry.path().filename().string()] = bytes.str();
    }
    return contents;
}

// Putting a song in its place (its tags, its flush to the disk, the index) takes a while after
// its transfer; meanwhile the connection goes on to the next song. The first song's flush is
// held until the server has seen every other song's request: a run that placed each song on the
// thread of its transfer would never ask for the second (the test then hangs until ctest's
// timeout).
TEST_F(ConcurrentRuns, APlacingSongDoesNotHoldTheConnection)
{
    constexpr int Songs = 3;
    std::vector<Row> rows;
    for (int n = 0; n < Songs; ++n) {
        const std::string target = "/audio/" + uid_ + "-" + std::to_string(n);
        server_.Script(target, { .body = SongBytes(target, 20000) });
        rows.push_back({ std::to_string(n + 1), "Held " + std::to_string(n), server_.HttpUrl(target), "" });
    }
    const std::size_t before = server_.Requests().size();
    std::atomic<bool> firstFlush { true };
    library::ObserveSyncs([&](library::SyncTarget target) {
        if (target != library::SyncTarget::PartFile && target != library::SyncTarget::FileSystem)
            return;
        if (!firstFlush.exchange(false))
            return;
        while (RequestsSince(before).size() < static_cast<std::size_t>(Songs))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    MemoryControls controls(uid_, folder_);
    controls.AddRows(rows);
    const std::atomic<bool> cancel { false };
    flows::DownloadSongs(controls, folder_, cancel, QuickRetries(), 1);
    library::ObserveSyncs({});
    const std::vector<RecordedRequest> requests = RequestsSince(before);
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(Songs));
    EXPECT_EQ(ConnectionsUsed(requests), 1u);
    for (int n = 0; n < Songs; ++n) {
        EXPECT_EQ(controls.Rows()[n][flows::StatusColumn], text::Utf8StringToText("下载完成")) << n;
        EXPECT_TRUE(fs::exists(folder_ / ("Held " + std::to_string(n) + ".m4a"))) << n;
    }
}

// Twelve rows, equal titles among them, one song that is not found and one whose server stays
// busy: with four in flight, every row ends as with one at a time, every file has the same name
// and bytes, and the failing songs fail alone.
TEST_F(ConcurrentRuns, ADownloadEndsEveryRowAsARunOfOneAtATime)
{
    const std::vector<std::string> titles { "Same", "Other", "Same", "Gone", "Same", "Busy", "Other", "Fine 8",
        "Fine 9", "Same", "Fine 11", "Fine 12" };
    std::vector<Row> rows;
    for (std::size_t n = 0; n < titles.size(); ++n) {
        const std::string target = "/audio/" + uid_ + "-" + std::to_string(n);
        if (titles[n] == "Gone")
            server_.Script(target, { .status = 404, .reason = "Not Found", .body = "no" });
        else if (titles[n] == "Busy")
            server_.Script(target, { .status = 503, .reason = "Busy", .body = "busy" });
        else
            server_.Script(target, { .body = SongBytes(target, 20000 + 1000 * n), .delayMs = 30 });
        rows.push_back({ std::to_string(n + 1), titles[n], server_.HttpUrl(target), "" });
    }
    std::map<std::string, std::string> singleFiles;
    std::vector<Row> singleRows;
    for (const int inFlight : { 1, service::RequestsInFlight }) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        MemoryControls controls(uid_, folder_);
        controls.AddRows(rows);
        const std::atomic<bool> cancel { false };
        const std::size_t before = server_.Requests().size();
        flows::DownloadSongs(controls, folder_, cancel, QuickRetries(), inFlight);
        const std::vector<RecordedRequest> requests = RequestsSince(before);
        EXPECT_LE(MostInFlight(requests), inFlight);
        EXPECT_LE(ConnectionsUsed(requests), static_cast<std::size_t>(inFlight));
        if (inFlight == 1) {
            singleFiles = FolderContents(folder_);
            singleRows = controls.Rows();
            continue;
        }
        EXPECT_GT(MostInFlight(requests), 1);
        EXPECT_EQ(controls.Rows(), singleRows);
        EXPECT_EQ(FolderContents(folder_), singleFiles);
    }
    for (std::size_t n = 0; n < titles.size(); ++n) {
        const bool fails = titles[n] == "Gone" || titles[n] == "Busy";
        EXPECT_TRUE(fails ? singleRows[n][flows::StatusColumn].starts_with(text::Utf8StringToText("下载失败"))
                          : singleRows[n][flows::StatusColumn] == text::Utf8StringToText("下载完成"))
            << n;
    }
    std::vector<std::string> names;
    for (const auto& [name, bytes] : singleFiles)
        names.push_back(name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "Fine 11.m4a", "Fine 12.m4a", "Fine 8.m4a", "Fine 9.m4a", "Other (2).m4a",
            "Other.m4a", "Same (2).m4a", "Same (3).m4a", "Same (4).m4a", "Same.m4a" }));
    EXPECT_EQ(singleFiles["Same.m4a"], SongBytes("/audio/" + uid_ + "-0", 20000));
}

// A stop while four songs are in flight, none of which will ever finish: the run returns, and
// no file, whole or part, is left.
TEST_F(ConcurrentRuns, AStopDuringFourTransfersLeavesNoFile)
{
    std::vector<Row> rows;
    for (int n = 0; n < 10; ++n) {
        const std::string target = "/audio/" + uid_ + "-" + std::to_string(n);
        server_.Script(target,
            { .headerLines = { "Content-Length: 100000" },
                .body = std::string(100000, 'x'),
                .autoLength = false,
                .stallAfter = 5000 });
        rows.push_back({ std::to_string(n + 1), "Stalled " + std::to_string(n), server_.HttpUrl(target), "" });
    }
    MemoryControls controls(uid_, folder_);
    controls.AddRows(rows);
    std::atomic<bool> cancel { false };
    const std::size_t before = server_.Requests().size();
    std::thread stopper = StopAfterRequests(cancel, before, static_cast<std::size_t>(service::RequestsInFlight));
    flows::DownloadSongs(controls, folder_, cancel, QuickRetries(), service::RequestsInFlight);
    stopper.join();
    EXPECT_EQ(RequestsSince(before).size(), static_cast<std::size_t>(service::RequestsInFlight));
    EXPECT_TRUE(FolderContents(folder_).empty());
    for (const Row& row : controls.Rows())
        EXPECT_NE(row[flows::StatusColumn], text::Utf8StringToText("下载完成"));
}

// A stop while four play pages that never answer are in flight: the collection returns, lists
// none of that page's songs and leaves the page to the next collection.
TEST_F(ConcurrentRuns, AStopDuringFourSilentPlayPagesEndsTheCollection)
{
    const std::vector<Song> songs = ScriptUser({ 10 }, 0);
    for (const Song& song : songs)
        server_.Script("/play?s=" + song.shareId, { .silent = true });
    flows::AppState state;
    state.pageCursor = 1;
    state.pageCount = 1;
    MemoryControls controls(uid_, folder_);
    std::atomic<bool> cancel { false };
    const std::size_t before = server_.Requests().size();
    std::thread stopper = StopAfterRequests(cancel, before, 1 + static_cast<std::size_t>(service::RequestsInFlight));
    flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), service::RequestsInFlight);
    stopper.join();
    EXPECT_TRUE(controls.Rows().empty());
    EXPECT_EQ(state.pageCursor, 1);
    EXPECT_EQ(RequestsSince(before).size(), 1 + static_cast<std::size_t>(service::RequestsInFlight));
    flows::ReleaseAppState(state);
}

// A run continuing a page that an earlier run left half listed is stopped again before that
// page's answer comes: what the earlier run listed is still remembered, so the next run lists
// none of it twice.
TEST_F(ConcurrentRuns, AStopBeforeTheResumedPageAnswersKeepsWhatWasListed)
{
    const std::vector<Song> songs = ScriptUser({ 10 }, 0);
    server_.Script(HomepageTarget(uid_, 1), { .silent = true });
    flows::AppState state;
    state.pageCursor = 1;
    state.pageCount = 1;
    state.resumePage = 1;
    state.resumeEntries = 3;
    MemoryControls controls(uid_, folder_);
    std::atomic<bool> cancel { false };
    const std::size_t before = server_.Requests().size();
    std::thread stopper = StopAfterRequests(cancel, before, 1);
    flows::CollectSongs(state, controls, ServerHost(), cancel, QuickRetries(), service::RequestsInFlight);
    stopper.join();
    EXPECT_TRUE(controls.Rows().empty());
    EXPECT_EQ(state.pageCursor, 1);
    EXPECT_EQ(state.resumePage, 1);
    EXPECT_EQ(state.resumeEntries, 3);
    flows::ReleaseAppState(state);
}

} // namespace
