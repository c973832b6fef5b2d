// SPDX-License-Identifier: MIT
// A service that fails every play page, or refuses the run, against the recording test server:
// how many requests each page costs, which pauses the run takes (read from the retry policy's
// wait hook, not slept, unless a test checks the wire during one) and that a pause the service
// asked for holds the run's requests.
#include "flows/control_ops.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"

#include "service/request_pool.h"
#include "service/retry.h"
#include "tests/support/memory_controls.h"
#include "tests/support/scripted_user.h"
#include "tests/support/song_folder.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TestServer;
using namespace scripted;

/// Pauses taken by the run's threads, written down and not slept.
class PauseRecord {
public:
    service::RetryPolicy Policy()
    {
        service::RetryPolicy policy;
        policy.wait = [this](std::chrono::milliseconds pause, const std::atomic<bool>*) {
            const std::lock_guard lock(mutex_);
            pauses_.push_back(pause);
            return true;
        };
        return policy;
    }
    std::vector<std::chrono::milliseconds> Sorted() const
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> sorted = pauses_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

/// An HTTP date (IMF-fixdate) this far from now.
std::string HttpDateFromNow(std::chrono::seconds ahead)
{
    const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
    std::tm utc {};
    gmtime_r(&at, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return date;
}

std::vector<RecordedRequest> RequestsSince(std::size_t before)
{
    std::vector<RecordedRequest> all = TestServer::Instance().Requests();
    return { all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end() };
}

double SteadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class SickService : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("sick-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    /// Scripts a user of songs songs, ten to a homepage page, each play page answered with
    /// playPage(n) for the song's number n (from 1). Gives the page each share id is on.
    std::map<std::string, int> ScriptUser(
        const std::string& uid, int songs, const std::function<Reply(const std::string&, int)>& playPage)
    {
        std::map<std::string, int> pageOf;
        const int pages = (songs + service::SongsPerPage - 1) / service::SongsPerPage;
        for (int page = 1; page <= pages; ++page) {
            std::string list;
            for (int n = (page - 1) * service::SongsPerPage + 1; n <= std::min(songs, page * service::SongsPerPage);
                 ++n) {
                const std::string shareId = uid + "-" + std::to_string(n);
                list += std::string(list.empty() ? "" : ",") + "{\"title\":\"Song " + std::to_string(n)
                    + "\",\"shareid\":\"" + shareId + "\"}";
                server_.Script("/play?s=" + shareId, playPage(shareId, n));
                pageOf["/play?s=" + shareId] = page;
            }
            server_.Script(HomepageTarget(uid, page),
                { .body = Wrapped(
                      "{\"data\":{\"ugc_total_count\":" + std::to_string(songs) + ",\"ugclist\":[" + list + "]}}") });
        }
        pageCount_ = pages;
        return pageOf;
    }

    struct Collected {
        flows::CollectionEnd end;
        std::vector<test_support::Row> rows;
        std::int32_t pageCursor = 0;
        std::vector<RecordedRequest> requests;
    };

    Collected Collect(const std::string& uid, const service::RetryPolicy& retries, int timeoutSeconds = 0)
    {
        flows::AppState state;
        state.pageCursor = 1;
        state.pageCount = pageCount_;
        test_support::MemoryControls controls(uid, folder_);
        const std::atomic<bool> cancel { false };
        const std::size_t before = server_.Requests().size();
        Collected collected;
        collected.end = flows::CollectSongs(
            state, controls, ServerHost(), cancel, retries, service::RequestsInFlight, timeoutSeconds);
        collected.rows = controls.Rows();
        collected.pageCursor = state.pageCursor;
        collected.requests = RequestsSince(before);
        flows::ReleaseAppState(state);
        return collected;
    }

    TestServer& server_ = TestServer::Instance();
    fs::path folder_;
    int pageCount_ = 0;
};

enum class Fault { Unavailable, TooManyFor30s, TooManyFor31s, TooManyUntilADate, Hang };

struct FaultCase {
    const char* name;
    Fault fault;
};

// Every play page fails, the homepage pages answer, four requests in flight as the program
// makes them. The play pages' budget is their own: once three of them used all their tries,
// each further one is tried once, on every page, however many homepage pages answered in
// between (a budget shared with the homepage pages was refilled by each of them, and each page
// paid three play pages' full tries again). A service refusing with 429 ends the walk after
// BusyAnswersBeforeGivingUp refusals, each pause it asked for taken, cut to MaxRetryAfter.
TEST_F(SickService, EachPageOfAFailingServiceCostsOneTryPerSongOnceThePlayPagesBudgetIsSpent)
{
    const FaultCase faults[] = {
        { "503", Fault::Unavailable },
        { "429 for 30 s", Fault::TooManyFor30s },
        { "429 for 31 s", Fault::TooManyFor31s },
        { "429 until a date", Fault::TooManyUntilADate },
        { "hang", Fault::Hang },
    };
    constexpr int AllTries = 1 + static_cast<int>(service::StandardRetryPauses.size());
    constexpr int Exhausting = service::ExhaustedRequestsBeforeSingleTries;
    // The stall timeout of the hanging play pages, shortened from the program's.
    constexpr int ShortTimeoutSeconds = 1;
    for (const FaultCase& fault : faults) {
        for (const int songs : { 12, 50 }) {
            SCOPED_TRACE(std::string(fault.name) + ", " + std::to_string(songs) + " songs");
            const std::string uid
                = "sick-" + std::to_string(static_cast<int>(fault.fault)) + "-" + std::to_string(songs);
            const std::string date = HttpDateFromNow(1h);
            const std::map<std::string, int> pageOf = ScriptUser(uid, songs, [&](const std::string&, int) -> Reply {
                switch (fault.fault) {
                case Fault::Unavailable:
                    return { .status = 503, .reason = "Service Unavailable", .body = "busy" };
                case Fault::TooManyFor30s:
                    return { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 30" } };
                case Fault::TooManyFor31s:
                    return { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 31" } };
                case Fault::TooManyUntilADate:
                    return { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: " + date } };
                case Fault::Hang:
                    return { .silent = true };
                }
                return {};
            });
            PauseRecord pauses;
            const Collected collected
                = Collect(uid, pauses.Policy(), fault.fault == Fault::Hang ? ShortTimeoutSeconds : 0);

            std::map<int, int> playRequestsOnPage;
            std::map<std::string, int> homepageRequests;
            for (const RecordedRequest& request : collected.requests) {
                const auto song = pageOf.find(request.Target());
                if (song != pageOf.end())
                    ++playRequestsOnPage[song->second];
                else
                    ++homepageRequests[request.Target()];
            }
            const std::vector<std::chrono::milliseconds> taken = pauses.Sorted();
            if (fault.fault == Fault::Unavailable || fault.fault == Fault::Hang) {
                for (int page = 1; page <= pageCount_; ++page) {
                    const int onPage = std::min(songs - (page - 1) * service::SongsPerPage, service::SongsPerPage);
                    EXPECT_EQ(playRequestsOnPage[page], onPage + (page == 1 ? Exhausting * (AllTries - 1) : 0))
                        << "play-page requests of page " << page;
                    EXPECT_EQ(homepageRequests[HomepageTarget(uid, page)], 1) << "page " << page;
                }
                std::vector<std::chrono::milliseconds> expected;
                for (int i = 0; i < Exhausting; ++i)
                    expected.insert(
                        expected.end(), service::StandardRetryPauses.begin(), service::StandardRetryPauses.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(taken, expected);
                EXPECT_FALSE(collected.end.serviceBusy);
                EXPECT_EQ(collected.rows.size(), static_cast<std::size_t>(songs));
                EXPECT_EQ(collected.pageCursor, pageCount_ + 1);
                continue;
            }
            // Refused: the run is busy after BusyAnswersBeforeGivingUp refusals; the tries
            // already on the wire then (one per request thread besides the last refused one)
            // may still arrive.
            int playRequests = 0;
            for (const auto& [page, count] : playRequestsOnPage)
                playRequests += count;
            EXPECT_GE(playRequests, service::BusyAnswersBeforeGivingUp);
            EXPECT_LE(playRequests, service::BusyAnswersBeforeGivingUp + service::RequestsInFlight - 1);
            EXPECT_EQ(homepageRequests.count(HomepageTarget(uid, 3)), 0u) << "the walk went on";
            EXPECT_TRUE(collected.end.serviceBusy);
            // Listed: at most the play pages that used all their tries before the tenth
            // refusal, without an address; none after it.
            EXPECT_LT(collected.rows.size(), static_cast<std::size_t>(Exhausting));
            for (const test_support::Row& row : collected.rows)
                EXPECT_EQ(row[flows::AddressColumn], text::Text());
            EXPECT_EQ(collected.pageCursor, 1) << "the next collection asks for the first page again";
            ASSERT_FALSE(taken.empty());
            EXPECT_LT(taken.size(), static_cast<std::size_t>(playRequests));
            // 30 s as asked, 31 s and the date an hour ahead cut to 30 s: never the policy's own.
            EXPECT_EQ(taken.front(), std::chrono::milliseconds(service::MaxRetryAfter));
            EXPECT_EQ(taken.back(), std::chrono::milliseconds(service::MaxRetryAfter));
        }
    }
}

// Three play pages answer 503 and spend the play pages' budget; the fourth answers 429 with
// "Retry-After: 1". It is not tried again, yet for that second no request of the run arrives
// at the server (the pause is really waited here), and then the run goes on: the third page is
// asked for only once the first is wholly listed, so after the pause.
TEST_F(SickService, APauseA429AskedForHoldsTheRunAlsoOnceTheBudgetIsSpent)
{
    const std::string uid = "sick-pause-after-spent";
    const std::string refusedTarget = "/play?s=" + uid + "-4";
    constexpr int Songs = 3 * service::SongsPerPage;
    ScriptUser(uid, Songs, [&](const std::string& shareId, int n) -> Reply {
        if (n <= service::ExhaustedRequestsBeforeSingleTries)
            return { .status = 503, .reason = "Service Unavailable" };
        if (n == service::ExhaustedRequestsBeforeSingleTries + 1)
            return { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 1" } };
        return { .body = PlayPage("https://a.example.test/" + shareId) };
    });
    constexpr auto AskedFor = 1000ms;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> pauses;
    double pauseBegan = -1;
    double pauseEnded = -1;
    service::RetryPolicy retries;
    // The policy's own pauses differ from the one asked for, and are only written down.
    retries.pauses = { 1ms, 2ms, 4ms };
    retries.wait = [&](std::chrono::milliseconds pause, const std::atomic<bool>* cancel) {
        {
            const std::lock_guard lock(mutex);
            pauses.push_back(pause);
        }
        if (pause != AskedFor)
            return true;
        const double began = SteadyNow();
        const bool waited = service::PauseUnlessCancelled(pause, cancel);
        const std::lock_guard lock(mutex);
        pauseBegan = began;
        pauseEnded = SteadyNow();
        return waited;
    };
    const Collected collected = Collect(uid, retries);
    EXPECT_EQ(collected.rows.size(), static_cast<std::size_t>(Songs));
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), AskedFor), 1) << "the pause asked for, once";
    ASSERT_GE(pauseBegan, 0);

    std::vector<double> refusedAt;
    for (const RecordedRequest& request : collected.requests) {
        if (request.Target() == refusedTarget)
            refusedAt.push_back(request.arrivedAt);
    }
    ASSERT_EQ(refusedAt.size(), 1u) << "a single try once the budget is spent";
    // (The server stamps its answer's time only after sending it, which the client may have
    // read and acted on already: the arrival is the sure "before".)
    ASSERT_GE(pauseBegan, refusedAt.front());
    // Requests sent before the pause began may still arrive just after; none may begin later.
    constexpr double InFlightGrace = 0.2;
    std::vector<std::string> duringPause;
    for (const RecordedRequest& request : collected.requests) {
        if (request.arrivedAt > pauseBegan + InFlightGrace && request.arrivedAt < pauseEnded)
            duringPause.push_back(
                request.Target() + " at +" + std::to_string(request.arrivedAt - pauseBegan) + " s into the pause");
    }
    EXPECT_EQ(duringPause, std::vector<std::string> {}) << "requests that began during the pause";
    std::size_t afterPause = 0;
    for (const RecordedRequest& request : collected.requests)
        afterPause += request.arrivedAt >= pauseEnded ? 1 : 0;
    EXPECT_GT(afterPause, 0u) << "the run went on after the pause";
}

// A download whose audio server refuses every request with 429: the run ends after
// BusyAnswersBeforeGivingUp refusals, says the service is busy, and rows whose song never
// began keep their status.
TEST_F(SickService, ADownloadRefusedOverAndOverEndsWithTheRowsNotBegunAsTheyWere)
{
    const std::string uid = "sick-download-busy";
    const text::Text waiting = text::Utf8StringToText("等待下载");
    std::vector<test_support::Row> rows;
    for (int n = 1; n <= 30; ++n) {
        const std::string target = "/audio/" + uid + "-" + std::to_string(n);
        server_.Script(target, { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 5" } });
        rows.push_back({ std::to_string(n), "Refused " + std::to_string(n), server_.HttpUrl(target), waiting });
    }
    test_support::MemoryControls controls(uid, folder_);
    controls.AddRows(rows);
    PauseRecord pauses;
    const std::atomic<bool> cancel { false };
    const std::size_t before = server_.Requests().size();
    const flows::DownloadEnd end
        = flows::DownloadSongs(controls, folder_, cancel, pauses.Policy(), service::RequestsInFlight);
    const std::vector<RecordedRequest> requests = RequestsSince(before);
    EXPECT_TRUE(end.serviceBusy);
    EXPECT_GE(requests.size(), static_cast<std::size_t>(service::BusyAnswersBeforeGivingUp));
    EXPECT_LE(
        requests.size(), static_cast<std::size_t>(service::BusyAnswersBeforeGivingUp + service::RequestsInFlight - 1));
    const std::vector<test_support::Row> after = controls.Rows();
    ASSERT_EQ(after.size(), rows.size());
    int untouched = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string target = "/audio/" + uid + "-" + std::to_string(i + 1);
        const bool asked = std::any_of(
            requests.begin(), requests.end(), [&](const RecordedRequest& r) { return r.Target() == target; });
        if (asked)
            continue;
        ++untouched;
        EXPECT_EQ(after[i][flows::StatusColumn], waiting) << "row " << i + 1;
    }
    EXPECT_GT(untouched, 0);
    for (const std::chrono::milliseconds pause : pauses.Sorted())
        EXPECT_EQ(pause, 5000ms);
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_TRUE(test_support::IsIndexFile(entry.path().filename().string())) << entry.path();
}

} // namespace
