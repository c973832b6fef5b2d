// SPDX-License-Identifier: MIT
// Bounded retries: which failures are tried again, after which pauses, and what each request
// gives after its last try. Pauses are recorded instead of slept, except where a cancel must
// cut a real one short.
#include "service/retry.h"

#include "service/homepage.h"
#include "service/play_page.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Reply;
using test_support::TestServer;

constexpr char HomepagePath[] = "/cgi/fcgi-bin/kg_ugc_get_homepage";

std::string ServerHost()
{
    return "127.0.0.1:" + std::to_string(TestServer::Instance().HttpsPort());
}

std::string HomepageTarget(const std::string& uid)
{
    return std::string(HomepagePath) + "?type=get_uinfo&start=1&num=10&share_uid=" + uid;
}

std::string Wrapped(const std::string& json)
{
    return std::string(service::AnswerPrefixBytes, 'p') + json + ")";
}

/// A policy with the program's pauses whose waits are only written down; beforeNextTry runs in
/// each wait, so a test can change the server's answer between two tries.
struct RecordingRetries {
    RecordingRetries()
    {
        policy.wait = [this](std::chrono::milliseconds pause, const std::atomic<bool>*) {
            pauses.push_back(pause);
            if (beforeNextTry)
                beforeNextTry();
            return true;
        };
    }
    service::RetryPolicy policy;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> beforeNextTry;
};

const std::vector<std::chrono::milliseconds> AllPauses { 1000ms, 2000ms, 4000ms };
constexpr std::size_t StandardRetryPauseCount = service::StandardRetryPauses.size();

TEST(RetryRules, TransientFailuresAreTheOnesThatMayPass)
{
    using http::TransportAbort;
    EXPECT_TRUE(service::IsTransientError({ CURLE_COULDNT_CONNECT, TransportAbort::None, "" }));
    EXPECT_TRUE(service::IsTransientError({ CURLE_RECV_ERROR, TransportAbort::None, "" }));
    EXPECT_TRUE(service::IsTransientError({ CURLE_OPERATION_TIMEDOUT, TransportAbort::None, "" }));
    EXPECT_TRUE(service::IsTransientError({ CURLE_PARTIAL_FILE, TransportAbort::None, "" }));
    EXPECT_TRUE(service::IsTransientError({ CURLE_GOT_NOTHING, TransportAbort::None, "" }));
    EXPECT_FALSE(service::IsTransientError({ CURLE_OK, TransportAbort::None, "" }));
    EXPECT_FALSE(service::IsTransientError({ CURLE_TOO_MANY_REDIRECTS, TransportAbort::None, "" }));
    EXPECT_FALSE(service::IsTransientError({ CURLE_UNSUPPORTED_PROTOCOL, TransportAbort::None, "" }));
    EXPECT_FALSE(service::IsTransientError({ CURLE_ABORTED_BY_CALLBACK, TransportAbort::Cancelled, "" }));
    EXPECT_FALSE(service::IsTransientError({ CURLE_WRITE_ERROR, TransportAbort::SinkRefused, "" }));
    EXPECT_FALSE(service::IsTransientError({ CURLE_WRITE_ERROR, TransportAbort::BodyTooLarge, "" }));

    for (const long status : { 429L, 500L, 502L, 503L, 599L })
        EXPECT_TRUE(service::IsTransientStatus(status)) << status;
    for (const long status : { 0L, 200L, 301L, 400L, 404L, 428L, 600L })
        EXPECT_FALSE(service::IsTransientStatus(status)) << status;

    EXPECT_EQ(service::StatusOfHeaderBlock("HTTP/1.1 503 Busy\r\n\r\n"), 503);
    EXPECT_EQ(service::StatusOfHeaderBlock("HTTP/1.1 5x3 Busy\r\n"), 0);
    EXPECT_EQ(service::StatusOfHeaderBlock("HTTP/1.1"), 0);
    EXPECT_EQ(service::StatusOfHeaderBlock(""), 0);
}

// Retry-After in seconds or as an HTTP date, counted from a fixed "now" of 07:27:50 GMT; a
// pause longer than MaxRetryAfter is cut to it, not dropped (a dropped one let the policy's
// own one-second pause follow a server that asked for a minute).
TEST(RetryRules, RetryAfterInSecondsOrAsADateIsObeyedUpToItsLimit)
{
    using namespace std::chrono;
    const system_clock::time_point now = sys_days { year { 2026 } / October / 21 } + 7h + 27min + 50s;
    const struct {
        const char* headers;
        std::optional<milliseconds> pause;
    } cases[] = {
        { "HTTP/1.1 503 Busy\r\nRetry-After: 3\r\n\r\n", 3000ms },
        { "Server: x\r\nretry-after:0\r\n", 0ms },
        { "RETRY-AFTER :  30 \r\n", 30000ms },
        { "Retry-After: 31\r\n", 30000ms },
        { "Retry-After: 86400\r\n", 30000ms },
        { "Retry-After: 99999999999999999999999\r\n", 30000ms },
        // The three date forms HTTP allows, ten seconds ahead of now.
        { "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n", 10000ms },
        { "Retry-After: Wednesday, 21-Oct-26 07:28:00 GMT\r\n", 10000ms },
        { "Retry-After: Wed Oct 21 07:28:00 2026\r\n", 10000ms },
        { "Retry-After: Wed, 21 Oct 2026 07:28:30 GMT\r\n", 30000ms }, // 40 s ahead
        { "Retry-After: Thu, 21 Oct 2027 07:28:00 GMT\r\n", 30000ms }, // a year ahead
        // Past the last year the clock's nanoseconds can hold (2262).
        { "Retry-After: Wed, 21 Oct 2309 07:28:00 GMT\r\n", 30000ms },
        { "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT\r\n", 30000ms },
        { "Retry-After: Wed, 21 Oct 2026 07:27:50 GMT\r\n", 0ms }, // now
        { "Retry-After: Tue, 20 Oct 2026 07:28:00 GMT\r\n", 0ms }, // passed
        { "Retry-After: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 0ms },
        { "Retry-After: soon\r\n", std::nullopt },
        { "Retry-After: -1\r\n", std::nullopt },
        { "Retry-After: 1.5\r\n", std::nullopt },
        { "Retry-After: 2026-10-21\r\n", std::nullopt },
        { "Retry-After:\r\n", std::nullopt },
        { "X-Retry-After: 2\r\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::RetryAfterPause(c.headers, now), c.pause) << c.headers;
}

TEST(RunWithRetries, TriesAtMostThreeMoreTimesAfterTheProgramsPauses)
{
    RecordingRetries retries;
    retries.policy.pauses = service::StandardRetries().pauses;
    int calls = 0;
    const int tries = service::RunWithRetries(retries.policy, nullptr, [&] {
        ++calls;
        return service::TryOutcome { true, std::nullopt };
    });
    EXPECT_EQ(tries, 4);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(retries.pauses, AllPauses);

    RecordingRetries serverSays;
    int round = 0;
    service::RunWithRetries(serverSays.policy, nullptr, [&] {
        ++round;
        return service::TryOutcome { round < 3, round == 1 ? std::optional(7000ms) : std::nullopt };
    });
    EXPECT_EQ(serverSays.pauses, (std::vector<std::chrono::milliseconds> { 7000ms, 2000ms }));
    EXPECT_EQ(service::RunWithRetries(service::NoRetries(), nullptr,
                  [] {
                      return service::TryOutcome { true, {} };
                  }),
        1);
}

// A try that progressed (a broken transfer whose bytes the next try continues from) uses none
// of the further tries and is followed by the first pause; the others pause as their place says.
TEST(RunWithRetries, ATryThatProgressedUsesNoFurtherTry)
{
    struct Case {
        const char* what;
        // Each try's outcome: 'p' transient and progressed, 't' transient, 'o' answered.
        std::string outcomes;
        int tries;
        std::vector<std::chrono::milliseconds> pauses;
        std::size_t policyPauses = 3;
    };
    const std::vector<Case> cases = {
        { "progress every time until done", "ppppppo", 7, { 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms } },
        { "progress, then nothing more", "ptttt", 5, { 1000ms, 2000ms, 4000ms, 4000ms } },
        { "nothing, progress, nothing", "tpttpt", 6, { 1000ms, 1000ms, 4000ms, 4000ms, 1000ms } },
        { "no further tries at all", "pp", 1, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRetries retries;
        retries.policy.pauses.resize(c.policyPauses);
        std::size_t at = 0;
        const int tries = service::RunWithRetries(retries.policy, nullptr, [&] {
            // A try past the case's outcomes throws: one too many.
            const char outcome = c.outcomes.at(at++);
            service::TryOutcome result;
            result.transient = outcome != 'o';
            result.progressed = outcome == 'p';
            return result;
        });
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(retries.pauses, c.pauses);
    }
}

TEST(RunWithRetries, ACancelCutsARealPauseShortAndStopsFurtherTries)
{
    std::atomic<bool> cancel { false };
    service::RetryPolicy policy;
    // Far longer than any test would wait: the test returns only because the cancel cut it.
    policy.pauses = { 24h, 24h, 24h };
    std::thread closer([&cancel] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const int tries = service::RunWithRetries(policy, &cancel, [] { return service::TryOutcome { true, {} }; });
    const auto waited = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_EQ(tries, 1);
    RecordProperty(
        "cancelledPauseMs", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

    EXPECT_EQ(service::RunWithRetries(policy, &cancel,
                  [] {
                      return service::TryOutcome { true, {} };
                  }),
        1)
        << "a cancel set before the first pause ends the run after one try";
}

// A run's budget: after ExhaustedRequestsBeforeSingleTries requests in a row used up all their
// tries, each request is tried once until one is answered; a cancelled request tells nothing.
TEST(RetryBudget, AfterEnoughExhaustedRequestsEachIsTriedOnceUntilOneIsAnswered)
{
    enum class Server { Down, Up, DownThenCancel };
    const struct {
        Server server;
        int tries;
        bool spentAfter;
    } requests[] = {
        { Server::Down, 4, false },
        { Server::Down, 4, false },
        { Server::Up, 1, false }, // an answer between failures starts the count afresh
        { Server::Down, 4, false },
        { Server::Down, 4, false },
        { Server::Down, 4, true },
        { Server::Down, 1, true },
        { Server::DownThenCancel, 1, true },
        { Server::Down, 1, true },
        { Server::Up, 1, false },
        { Server::Down, 4, false },
        { Server::DownThenCancel, 1, false }, // a cancel is no exhausted request either
        { Server::Down, 4, false },
    };
    service::RetryBudget budget;
    RecordingRetries retries;
    const service::RetryPolicy policy = service::WithBudget(retries.policy, budget);
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        std::atomic<bool> cancel { false };
        const Server server = requests[i].server;
        const int tries = service::RunWithRetries(policy, &cancel, [&] {
            if (server == Server::DownThenCancel)
                cancel = true;
            return service::TryOutcome { server != Server::Up, std::nullopt };
        });
        EXPECT_EQ(tries, requests[i].tries) << "request " << i;
        EXPECT_EQ(budget.Spent(), requests[i].spentAfter) << "request " << i;
    }
    EXPECT_EQ(service::ExhaustedRequestsBeforeSingleTries, 3) << "the table above is written for three";

    service::RetryBudget strict(1);
    const service::RetryPolicy strictPolicy = service::WithBudget(retries.policy, strict);
    const auto down = [] { return service::TryOutcome { true, std::nullopt }; };
    EXPECT_EQ(service::RunWithRetries(strictPolicy, nullptr, down), 4);
    EXPECT_EQ(service::RunWithRetries(strictPolicy, nullptr, down), 1);
    EXPECT_EQ(service::RunWithRetries(retries.policy, nullptr, down), 4) << "a policy without a budget";
}

// A run's kinds of request (here homepage pages and play pages) each have their budget: an
// answered homepage page does not give the play pages of a service that fails them all their
// tries again, and a spent play-page budget leaves the homepage pages theirs.
TEST(RetryBudget, EachKindOfRequestIsCountedApart)
{
    service::RetryBudget pages;
    service::RetryBudget plays(pages);
    RecordingRetries retries;
    const service::RetryPolicy pagePolicy = service::WithBudget(retries.policy, pages);
    const service::RetryPolicy playPolicy = service::WithBudget(retries.policy, plays);
    const auto down = [] { return service::TryOutcome { true, std::nullopt }; };
    const auto up = [] { return service::TryOutcome {}; };
    const struct {
        const service::RetryPolicy* policy;
        bool serverUp;
        int tries;
    } requests[] = {
        { &pagePolicy, true, 1 },
        { &playPolicy, false, 4 },
        { &playPolicy, false, 4 },
        { &pagePolicy, true, 1 }, // the next page's answer, between the play pages
        { &playPolicy, false, 4 },
        { &pagePolicy, true, 1 },
        { &playPolicy, false, 1 },
        { &pagePolicy, false, 4 },
        { &playPolicy, false, 1 },
    };
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(service::RunWithRetries(*request.policy, nullptr, request.serverUp ? std::function(up) : down),
            request.tries)
            << "request " << i;
    }
    EXPECT_TRUE(plays.Spent());
    EXPECT_FALSE(pages.Spent());
}

// "Too many requests" answers, counted per try and per kind: BusyAnswersBeforeGivingUp in a row
// end the run, every kind of it; a pause the server asked for is kept until then, the run's
// single tries included. Another answer of the same kind starts the count afresh, one of
// another kind does not.
TEST(RetryBudget, TooManyRequestsInARowMakeTheRunBusy)
{
    const auto tooMany = [] { return service::TryOutcome { true, std::optional(2000ms), true }; };
    const auto up = [] { return service::TryOutcome {}; };

    service::RetryBudget pages;
    service::RetryBudget plays(pages);
    RecordingRetries retries;
    const service::RetryPolicy pagePolicy = service::WithBudget(retries.policy, pages);
    const service::RetryPolicy playPolicy = service::WithBudget(retries.policy, plays);
    EXPECT_EQ(service::RunWithRetries(playPolicy, nullptr, tooMany), 4);
    EXPECT_EQ(service::RunWithRetries(pagePolicy, nullptr, up), 1);
    EXPECT_EQ(service::RunWithRetries(playPolicy, nullptr, tooMany), 4);
    EXPECT_FALSE(plays.Busy());
    // The ninth refusal is paused after, the tenth ends the run without a pause.
    EXPECT_EQ(service::RunWithRetries(playPolicy, nullptr, tooMany), 2);
    EXPECT_TRUE(plays.Busy());
    EXPECT_TRUE(pages.Busy()) << "the whole run is over";
    // Four each for the first two requests: the pause after a last try is kept too.
    EXPECT_EQ(retries.pauses, std::vector<std::chrono::milliseconds>(9, 2000ms));
    int triesAfter = 0;
    const auto counted = [&] {
        ++triesAfter;
        return service::TryOutcome {};
    };
    EXPECT_EQ(service::RunWithRetries(playPolicy, nullptr, counted), 0);
    EXPECT_EQ(service::RunWithRetries(pagePolicy, nullptr, counted), 0);
    EXPECT_EQ(triesAfter, 0);
    EXPECT_EQ(service::BusyAnswersBeforeGivingUp, 10) << "the counts above are written for ten";

    service::RetryBudget run;
    RecordingRetries again;
    const service::RetryPolicy policy = service::WithBudget(again.policy, run);
    EXPECT_EQ(service::RunWithRetries(policy, nullptr, tooMany), 4);
    EXPECT_EQ(service::RunWithRetries(policy, nullptr, tooMany), 4);
    EXPECT_EQ(service::RunWithRetries(policy, nullptr, up), 1);
    EXPECT_EQ(service::RunWithRetries(policy, nullptr, tooMany), 4);
    EXPECT_FALSE(run.Busy()) << "an answer between the refusals";

    // Once the budget is spent each request is tried once, and the pause the server asked for
    // is still taken after it.
    service::RetryBudget spent;
    RecordingRetries single;
    const service::RetryPolicy spentPolicy = service::WithBudget(single.policy, spent);
    const auto down = [] { return service::TryOutcome { true, std::nullopt }; };
    for (int i = 0; i < service::ExhaustedRequestsBeforeSingleTries; ++i)
        service::RunWithRetries(spentPolicy, nullptr, down);
    ASSERT_TRUE(spent.Spent());
    single.pauses.clear();
    const auto unavailableFor2s = [] { return service::TryOutcome { true, std::optional(2000ms), false }; };
    EXPECT_EQ(service::RunWithRetries(spentPolicy, nullptr, tooMany), 1);
    EXPECT_EQ(service::RunWithRetries(spentPolicy, nullptr, down), 1);
    EXPECT_EQ(service::RunWithRetries(spentPolicy, nullptr, unavailableFor2s), 1);
    EXPECT_EQ(single.pauses, std::vector<std::chrono::milliseconds> { 2000ms }) << "only the one a 429 asked for";
}

// Play pages that all answer 503, or never answer, through one budget: the tries at the server
// are bounded by the budget, not by four per song.
TEST(RetryBudget, PlayPagesOfAServiceThatIsDownCostOneTryEachOnceTheBudgetIsSpent)
{
    auto& server = TestServer::Instance();
    constexpr int Songs = 12;
    for (int n = 0; n < Songs; ++n)
        server.Script("/play?s=budget-503-" + std::to_string(n), { .status = 503, .reason = "Busy", .body = "busy" });
    service::RetryBudget budget;
    RecordingRetries retries;
    const service::RetryPolicy policy = service::WithBudget(retries.policy, budget);
    regex::RegexMatcher matcher;
    for (int n = 0; n < Songs; ++n)
        EXPECT_EQ(service::ExtractStreamAddress(
                      matcher, ServerHost(), "budget-503-" + std::to_string(n), { .retries = &policy }),
            "");
    std::size_t tries = 0;
    for (int n = 0; n < Songs; ++n)
        tries += server.RequestsFor("/play?s=budget-503-" + std::to_string(n)).size();
    const std::size_t allTries = 1 + StandardRetryPauseCount;
    EXPECT_EQ(tries,
        service::ExhaustedRequestsBeforeSingleTries * allTries + (Songs - service::ExhaustedRequestsBeforeSingleTries));

    // A page that never answers, once the budget is spent, costs one timeout, not four, and
    // keeps the budget spent.
    constexpr int ShortTimeoutSeconds = 1;
    for (const char* id : { "budget-hang-1", "budget-hang-2" }) {
        server.Script(std::string("/play?s=") + id, { .silent = true });
        EXPECT_EQ(service::ExtractStreamAddress(
                      matcher, ServerHost(), id, { .retries = &policy, .timeoutSeconds = ShortTimeoutSeconds }),
            "");
        EXPECT_EQ(server.RequestsFor(std::string("/play?s=") + id).size(), 1u) << id;
        EXPECT_TRUE(budget.Spent()) << id;
    }

    // One answer, even a 404, gives the next failing page all its tries again.
    server.Script("/play?s=budget-404", { .status = 404, .reason = "Not Found" });
    service::ExtractStreamAddress(matcher, ServerHost(), "budget-404", { .retries = &policy });
    EXPECT_FALSE(budget.Spent());
    server.Script("/play?s=budget-503-again", { .status = 503, .reason = "Busy" });
    service::ExtractStreamAddress(matcher, ServerHost(), "budget-503-again", { .retries = &policy });
    EXPECT_EQ(server.RequestsFor("/play?s=budget-503-again").size(), allTries);
}

// The homepage: one request without faults, the last answer's body after the last try.
TEST(HomepageRetries, AHealthyAnswerIsOneRequest)
{
    auto& server = TestServer::Instance();
    const std::string target = HomepageTarget("retry-healthy");
    server.Script(target, { .body = Wrapped("{\"a\":1}") });
    RecordingRetries retries;
    EXPECT_EQ(
        service::FetchHomepagePage(ServerHost(), "retry-healthy", 1, { .retries = &retries.policy }), "{\"a\":1}");
    EXPECT_EQ(server.RequestsFor(target).size(), 1u);
    EXPECT_TRUE(retries.pauses.empty());
}

TEST(HomepageRetries, ServerErrorsAreTriedFourTimesThenTheirBodyIsUsed)
{
    auto& server = TestServer::Instance();
    const std::string target = HomepageTarget("retry-500");
    server.Script(target, { .status = 500, .reason = "Internal Server Error", .body = Wrapped("{\"busy\":1}") });
    RecordingRetries retries;
    EXPECT_EQ(service::FetchHomepagePage(ServerHost(), "retry-500", 1, { .retries = &retries.policy }), "{\"busy\":1}");
    EXPECT_EQ(server.RequestsFor(target).size(), 4u);
    EXPECT_EQ(retries.pauses, AllPauses);
}

TEST(HomepageRetries, ATooManyRequestsAnswerWithRetryAfterThenSuccess)
{
    auto& server = TestServer::Instance();
    const std::string target = HomepageTarget("retry-429");
    server.Script(
        target, { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 5" }, .body = "" });
    RecordingRetries retries;
    retries.beforeNextTry = [&] { server.Script(target, { .body = Wrapped("{\"ok\":1}") }); };
    EXPECT_EQ(service::FetchHomepagePage(ServerHost(), "retry-429", 1, { .retries = &retries.policy }), "{\"ok\":1}");
    EXPECT_EQ(server.RequestsFor(target).size(), 2u);
    EXPECT_EQ(retries.pauses, std::vector<std::chrono::milliseconds> { 5000ms });
}

TEST(HomepageRetries, PermanentFailuresAreNotRepeated)
{
    auto& server = TestServer::Instance();
    const std::string notFound = HomepageTarget("retry-404");
    server.Script(notFound, { .status = 404, .reason = "Not Found", .body = Wrapped("{}") });
    RecordingRetries retries;
    EXPECT_EQ(service::FetchHomepagePage(ServerHost(), "retry-404", 1, { .retries = &retries.policy }), "{}");
    EXPECT_EQ(server.RequestsFor(notFound).size(), 1u);

    const std::string loop = HomepageTarget("retry-loop");
    server.Script(loop, { .status = 302, .reason = "Found", .headerLines = { "Location: " + loop } });
    EXPECT_EQ(service::FetchHomepagePage(ServerHost(), "retry-loop", 1, { .retries = &retries.policy }), "");
    EXPECT_TRUE(retries.pauses.empty()) << "a redirect loop stays a loop";
}

TEST(HomepageRetries, ARefusedConnectionIsTriedAgainAndGivesNothing)
{
    RecordingRetries retries;
    EXPECT_EQ(service::FetchHomepagePage("127.0.0.1:1", "u", 1, { .retries = &retries.policy }), "");
    EXPECT_EQ(retries.pauses, AllPauses);
}

TEST(PlayPageRetries, AResetPageIsFetchedAgainAndTheAddressFound)
{
    auto& server = TestServer::Instance();
    const std::string page = R"({"playurl":"http://a.example.test/retried"})" + std::string(4000, ' ');
    server.Script("/play?s=retry-reset", { .body = page, .resetAfter = 5 });
    RecordingRetries retries;
    retries.beforeNextTry = [&] { server.Script("/play?s=retry-reset", { .body = page }); };
    regex::RegexMatcher matcher;
    EXPECT_EQ(service::ExtractStreamAddress(matcher, ServerHost(), "retry-reset", { .retries = &retries.policy }),
        "http://a.example.test/retried");
    EXPECT_EQ(server.RequestsFor("/play?s=retry-reset").size(), 2u);
    EXPECT_EQ(retries.pauses.size(), 1u);
}

TEST(PlayPageRetries, ARefusedConnectionIsTriedAgainAndGivesNoAddress)
{
    RecordingRetries retries;
    regex::RegexMatcher matcher;
    EXPECT_EQ(service::ExtractStreamAddress(matcher, "127.0.0.1:1", "refused", { .retries = &retries.policy }), "");
    EXPECT_EQ(retries.pauses, AllPauses);
}

TEST(PlayPageRetries, TheLastAnswersPageIsSearchedAfterTheLastTry)
{
    auto& server = TestServer::Instance();
    server.Script("/play?s=retry-503",
        { .status = 503, .reason = "Busy", .body = R"({"playurl":"http://a.example.test/busy"})" });
    server.Script("/play?s=retry-healthy", { .body = R"({"playurl":"http://a.example.test/fine"})" });
    RecordingRetries retries;
    regex::RegexMatcher matcher;
    EXPECT_EQ(service::ExtractStreamAddress(matcher, ServerHost(), "retry-503", { .retries = &retries.policy }),
        "http://a.example.test/busy");
    EXPECT_EQ(server.RequestsFor("/play?s=retry-503").size(), 4u);
    EXPECT_EQ(retries.pauses, AllPauses);

    retries.pauses.clear();
    EXPECT_EQ(service::ExtractStreamAddress(matcher, ServerHost(), "retry-healthy", { .retries = &retries.policy }),
        "http://a.example.test/fine");
    EXPECT_EQ(server.RequestsFor("/play?s=retry-healthy").size(), 1u);
    EXPECT_TRUE(retries.pauses.empty());
}

} // namespace


// A server that stops sending mid-answer: each kind of request gives up after its stall
// timeout (shortened here from the program's 15 and 30 s) and ends as a failed request. The
// timeout counts as a passing fault (RetryRules above); one try each keeps this test short, as
// libcurl notices a stall only some seconds after the last byte moved.
TEST(StallTimeouts, EveryKindOfRequestGivesUp)
{
    auto& server = TestServer::Instance();
    constexpr int ShortTimeoutSeconds = 1;

    const std::string homepage = HomepageTarget("stall");
    server.Script(homepage, { .body = Wrapped("{\"data\":{}}"), .stallAfter = 10 });
    EXPECT_EQ(service::FetchHomepagePage(ServerHost(), "stall", 1, { .timeoutSeconds = ShortTimeoutSeconds }), "");
    EXPECT_EQ(server.RequestsFor(homepage).size(), 1u);

    server.Script("/play?s=stall",
        { .body = std::string(100, ' ') + R"({"playurl":"http://a.example.test/s"})", .stallAfter = 20 });
    regex::RegexMatcher matcher;
    EXPECT_EQ(
        service::ExtractStreamAddress(matcher, ServerHost(), "stall", { .timeoutSeconds = ShortTimeoutSeconds }), "");
    EXPECT_EQ(server.RequestsFor("/play?s=stall").size(), 1u);
}
