// SPDX-License-Identifier: MIT
// Several requests of one run in flight: the worker threads, the hand-over of results, and the
// run-wide retry state that those threads share. The wire tests count at the recording server
// what arrived at the same time.
#include "service/request_pool.h"

#include "service/play_page.h"
#include "service/retry.h"
#include "tests/support/failing_thread_start.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::TestServer;

std::string ServerHost()
{
    return "127.0.0.1:" + std::to_string(TestServer::Instance().HttpsPort());
}

/// A gate a test opens once: threads that wait on it go on together.
class Gate {
public:
    void Open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(RequestPool, RunsJobsOldestFirstAndPostFirstJumpsTheQueue)
{
    std::vector<std::string> order;
    std::atomic<bool> never { false };
    service::ResultQueue<int> done;
    {
        Gate started;
        Gate release;
        service::RequestPool pool(1);
        EXPECT_EQ(pool.Workers(), 1);
        // The single worker is held in a first job while the others queue up behind it.
        pool.Post([&](int) {
            started.Open();
            release.Wait();
            order.push_back("held");
            done.Push(0);
        });
        started.Wait();
        for (const char* name : { "a", "b", "c" })
            pool.Post([&order, &done, name](int) {
                order.push_back(name);
                done.Push(0);
            });
        pool.PostFirst([&](int worker) {
            order.push_back("first on worker " + std::to_string(worker));
            done.Push(0);
        });
        release.Open();
        std::vector<int> finished;
        while (finished.size() < 5)
            ASSERT_TRUE(done.WaitTake(finished, never));
    }
    EXPECT_EQ(order, (std::vector<std::string> { "held", "first on worker 0", "a", "b", "c" }));
}

TEST(RequestPool, DestroyingDropsJobsNotBegunAndWaitsForTheRunningOnes)
{
    std::atomic<int> ran { 0 };
    std::atomic<int> started { 0 };
    std::atomic<bool> cancel { false };
    {
        service::RequestPool pool(2);
        for (int i = 0; i < 2; ++i)
            pool.Post([&](int) {
                ++started;
                // A transfer that only ends on its cancel flag.
                while (!cancel.load())
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(20ms);
                ++ran;
            });
        // The queued jobs share one object whose end sets the cancel flag: only dropping them
        // all, unrun, lets the running jobs end.
        const std::shared_ptr<void> dropped(nullptr, [&cancel](void*) { cancel = true; });
        for (int i = 0; i < 10; ++i)
            pool.Post([&ran, dropped](int) { ran += 100; });
        while (started.load() < 2)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), 2) << "both running jobs ended before the pool did, and no queued job ran";
}

// A pool that cannot start all its threads: the ones that started are ended and joined (before,
// a failure after the first start left joinable threads behind, and the program ended), and
// the caller learns why.
TEST(RequestPool, AThreadThatCannotStartEndsTheOthersAndSaysWhy)
{
    for (int failing = 1; failing <= 4; ++failing) {
        test_support::FailingThreadStart start({ failing });
        try {
            service::RequestPool pool(4, start.Starter());
            ADD_FAILURE() << "start " << failing << " failed, yet the pool was made";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again) << "start " << failing;
        }
        EXPECT_EQ(start.Started(), failing - 1) << "start " << failing;
        EXPECT_EQ(start.Ended(), failing - 1) << "every thread that started has returned, start " << failing;
    }
}

TEST(ResultQueue, GivesEverythingInOrderAndGivesUpOnCancel)
{
    service::ResultQueue<int> queue;
    queue.Push(1);
    queue.Push(2);
    std::vector<int> out { 0 };
    const std::atomic<bool> going { false };
    ASSERT_TRUE(queue.WaitTake(out, going));
    EXPECT_EQ(out, (std::vector<int> { 0, 1, 2 }));

    std::atomic<bool> cancel { false };
    std::thread stopper([&] { cancel = true; });
    EXPECT_FALSE(queue.WaitTake(out, cancel)) << "nothing will come: only the cancel ends the wait";
    stopper.join();
    EXPECT_EQ(out.size(), 3u);
}

// The table of a run made one request at a time, replayed with every request on a thread of its
// own and the answers coming back in reverse order: with turns, each request is tried exactly as
// often as in the run of one at a time.
TEST(RetryTurns, RequestsEndingInAnyOrderAreTriedAsARunOfOneAtATime)
{
    enum class Server { Down, Up };
    const struct {
        Server server;
        int tries;
    } requests[] = {
        { Server::Down, 4 },
        { Server::Down, 4 },
        { Server::Up, 1 }, // an answer between failures starts the count afresh
        { Server::Down, 4 },
        { Server::Down, 4 },
        { Server::Down, 4 },
        { Server::Down, 1 },
        { Server::Up, 1 },
        { Server::Down, 4 },
        { Server::Up, 1 },
        { Server::Down, 4 },
        { Server::Down, 4 },
        { Server::Down, 4 },
        { Server::Down, 1 },
        { Server::Down, 1 },
    };
    constexpr std::size_t Count = std::size(requests);
    service::RetryBudget budget;
    service::RetryPolicy policy;
    policy.wait = [](std::chrono::milliseconds, const std::atomic<bool>*) { return true; };
    const service::RetryPolicy runPolicy = service::WithBudget(policy, budget);

    std::vector<service::RetryTurn> turns;
    for (std::size_t i = 0; i < Count; ++i)
        turns.push_back(budget.TakeTurn());
    // Request i gives its first answer only after request i + 1 has given its own.
    std::vector<std::unique_ptr<Gate>> firstAnswered;
    for (std::size_t i = 0; i <= Count; ++i)
        firstAnswered.push_back(std::make_unique<Gate>());
    firstAnswered[Count]->Open();
    std::vector<int> tries(Count, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < Count; ++i) {
        threads.emplace_back([&, i] {
            const service::RetryPolicy own = service::WithTurn(runPolicy, turns[i]);
            bool first = true;
            tries[i] = service::RunWithRetries(own, nullptr, [&] {
                if (first) {
                    firstAnswered[i + 1]->Wait();
                    firstAnswered[i]->Open();
                    first = false;
                }
                return service::TryOutcome { requests[i].server == Server::Down, std::nullopt };
            });
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < Count; ++i)
        EXPECT_EQ(tries[i], requests[i].tries) << "request " << i;
    EXPECT_TRUE(budget.Spent());
}

TEST(RetryTurns, ATurnDroppedUnusedOrCancelledHoldsNobodyUp)
{
    service::RetryBudget budget;
    service::RetryPolicy policy;
    policy.wait = [](std::chrono::milliseconds, const std::atomic<bool>*) { return true; };
    const service::RetryPolicy runPolicy = service::WithBudget(policy, budget);
    const auto down = [] { return service::TryOutcome { true, std::nullopt }; };
    {
        service::RetryTurn unused = budget.TakeTurn();
    }
    service::RetryTurn cancelled = budget.TakeTurn();
    service::RetryTurn moved = budget.TakeTurn();
    service::RetryTurn last = budget.TakeTurn();
    std::atomic<bool> cancel { true };
    EXPECT_EQ(service::RunWithRetries(service::WithTurn(runPolicy, cancelled), &cancel, down), 0);
    service::RetryTurn taken = std::move(moved);
    EXPECT_FALSE(moved.Valid());
    taken = service::RetryTurn();
    // Every earlier turn ended unnoted: the last one is tried four times, then counts.
    EXPECT_EQ(service::RunWithRetries(service::WithTurn(runPolicy, last), nullptr, down), 4);
    EXPECT_FALSE(budget.Spent());
}

// While one request pauses before its next try, a request of the same run does not begin; a
// request of another run does.
TEST(RunPause, NewRequestsOfTheRunWaitForAPauseToEnd)
{
    service::RetryBudget budget;
    Gate pausing;
    Gate endPause;
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](const std::string& event) {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    };
    service::RetryPolicy policy;
    policy.pauses = { 5s };
    policy.wait = [&](std::chrono::milliseconds pause, const std::atomic<bool>*) {
        note("pause of " + std::to_string(pause.count()) + " ms");
        pausing.Open();
        endPause.Wait();
        note("pause over");
        return true;
    };
    const service::RetryPolicy runPolicy = service::WithBudget(policy, budget);
    bool firstTry = true;
    std::thread pauser([&] {
        service::RunWithRetries(runPolicy, nullptr, [&] {
            // 429 with "Retry-After: 2" on the first try, an answer on the second.
            const bool tooMany = std::exchange(firstTry, false);
            return service::TryOutcome { tooMany, tooMany ? std::optional(2000ms) : std::nullopt };
        });
    });
    pausing.Wait();
    std::thread sameRun([&] {
        service::RunWithRetries(runPolicy, nullptr, [&] {
            note("same run");
            return service::TryOutcome {};
        });
    });
    service::RetryBudget otherBudget;
    service::RunWithRetries(service::WithBudget(policy, otherBudget), nullptr, [&] {
        note("other run");
        return service::TryOutcome {};
    });
    // Give the held request every chance to slip through before the pause ends.
    std::this_thread::sleep_for(200ms);
    endPause.Open();
    pauser.join();
    sameRun.join();
    EXPECT_EQ(events, (std::vector<std::string> { "pause of 2000 ms", "other run", "pause over", "same run" }));
}

TEST(RunPause, ACancelEndsTheWaitWithoutATry)
{
    service::RetryBudget budget;
    Gate pausing;
    std::atomic<bool> cancel { false };
    service::RetryPolicy policy;
    policy.pauses = { 1s };
    policy.wait = [&](std::chrono::milliseconds, const std::atomic<bool>* flag) {
        pausing.Open();
        while (!flag->load())
            std::this_thread::sleep_for(1ms);
        return false;
    };
    const service::RetryPolicy runPolicy = service::WithBudget(policy, budget);
    std::thread pauser([&] {
        service::RunWithRetries(runPolicy, &cancel, [] { return service::TryOutcome { true, std::nullopt }; });
    });
    pausing.Wait();
    std::atomic<int> tries { 0 };
    std::thread held([&] {
        EXPECT_EQ(service::RunWithRetries(runPolicy, &cancel,
                      [&] {
                          ++tries;
                          return service::TryOutcome {};
                      }),
            0);
    });
    cancel = true;
    pauser.join();
    held.join();
    EXPECT_EQ(tries.load(), 0);
}

// Once its kind's budget is spent, a request already in flight makes no further try: the
// budget is read again before each one, not only before the first.
TEST(RetryBudgetInFlight, ARequestInFlightMakesNoFurtherTryOnceTheBudgetIsSpent)
{
    service::RetryBudget budget(1);
    service::RetryPolicy policy;
    policy.wait = [](std::chrono::milliseconds, const std::atomic<bool>*) { return true; };
    const service::RetryPolicy runPolicy = service::WithBudget(policy, budget);
    Gate inFlight;
    Gate otherEnded;
    int lateTries = 0;
    std::thread late([&] {
        lateTries = service::RunWithRetries(runPolicy, nullptr, [&] {
            inFlight.Open();
            otherEnded.Wait();
            return service::TryOutcome { true, std::nullopt };
        });
    });
    inFlight.Wait();
    EXPECT_EQ(service::RunWithRetries(runPolicy, nullptr,
                  [] {
                      return service::TryOutcome { true, std::nullopt };
                  }),
        4);
    EXPECT_TRUE(budget.Spent());
    otherEnded.Open();
    late.join();
    EXPECT_EQ(lateTries, 1);
}

// A 429 with Retry-After once the budget is spent: the request is not tried again, yet the
// pause it was asked for holds the run's new requests, of every kind, while another run goes on.
TEST(RunPause, APauseTheServerAskedForHoldsTheRunAlsoOnceTheBudgetIsSpent)
{
    service::RetryBudget pages;
    service::RetryBudget plays(pages);
    std::atomic<bool> holding { false };
    Gate pausing;
    Gate endPause;
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](const std::string& event) {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    };
    service::RetryPolicy policy;
    policy.wait = [&](std::chrono::milliseconds pause, const std::atomic<bool>*) {
        if (!holding)
            return true;
        note("pause of " + std::to_string(pause.count()) + " ms");
        pausing.Open();
        endPause.Wait();
        note("pause over");
        return true;
    };
    const service::RetryPolicy playPolicy = service::WithBudget(policy, plays);
    const service::RetryPolicy pagePolicy = service::WithBudget(policy, pages);
    for (int i = 0; i < service::ExhaustedRequestsBeforeSingleTries; ++i)
        service::RunWithRetries(playPolicy, nullptr, [] { return service::TryOutcome { true, std::nullopt }; });
    ASSERT_TRUE(plays.Spent());
    holding = true;
    int refusedTries = 0;
    std::thread refused([&] {
        refusedTries = service::RunWithRetries(playPolicy, nullptr, [] {
            return service::TryOutcome { true, std::optional(30000ms), true };
        });
        // Lets the test go on, and fail, when no pause was taken.
        pausing.Open();
    });
    pausing.Wait();
    std::thread nextPlay([&] {
        service::RunWithRetries(playPolicy, nullptr, [&] {
            note("next play page");
            return service::TryOutcome {};
        });
    });
    std::thread nextPage([&] {
        service::RunWithRetries(pagePolicy, nullptr, [&] {
            note("next homepage page");
            return service::TryOutcome {};
        });
    });
    service::RetryBudget otherBudget;
    service::RunWithRetries(service::WithBudget(policy, otherBudget), nullptr, [&] {
        note("other run");
        return service::TryOutcome {};
    });
    // Give the held requests every chance to slip through before the pause ends.
    std::this_thread::sleep_for(200ms);
    endPause.Open();
    refused.join();
    nextPlay.join();
    nextPage.join();
    EXPECT_EQ(refusedTries, 1);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector(events.begin(), events.begin() + 3),
        (std::vector<std::string> { "pause of 30000 ms", "other run", "pause over" }));
    EXPECT_EQ(std::multiset(events.begin() + 3, events.end()),
        (std::multiset<std::string> { "next homepage page", "next play page" }));
}

// At the recording server: a pool of N threads never has more than N requests in flight, and
// each thread keeps one connection for all of its requests.
TEST(RequestPoolWire, NeverMoreThanItsThreadsInFlightOverOneConnectionEach)
{
    auto& server = TestServer::Instance();
    constexpr int Songs = 24;
    for (int n = 0; n < Songs; ++n)
        server.Script("/play?s=pool-" + std::to_string(n),
            { .body = R"({"playurl":"http://a.example.test/)" + std::to_string(n) + R"("})", .delayMs = 30 });
    for (const int workers : { 1, 2, service::RequestsInFlight }) {
        const std::size_t before = server.Requests().size();
        std::vector<std::string> addresses(Songs);
        {
            std::vector<regex::RegexMatcher> matchers(static_cast<std::size_t>(workers));
            service::ResultQueue<std::pair<int, std::string>> found;
            service::RequestPool pool(workers);
            for (int n = 0; n < Songs; ++n)
                pool.Post([&, n](int worker) {
                    found.Push({ n,
                        service::ExtractStreamAddress(
                            matchers[static_cast<std::size_t>(worker)], ServerHost(), "pool-" + std::to_string(n)) });
                });
            // The pool's destructor would drop what has not begun: wait for every answer first.
            const std::atomic<bool> never { false };
            std::vector<std::pair<int, std::string>> arrived;
            while (arrived.size() < static_cast<std::size_t>(Songs))
                ASSERT_TRUE(found.WaitTake(arrived, never));
            for (auto& [n, address] : arrived)
                addresses[static_cast<std::size_t>(n)] = std::move(address);
        }
        const std::vector<test_support::RecordedRequest> all = server.Requests();
        int most = 0;
        std::set<int> ports;
        for (std::size_t i = before; i < all.size(); ++i) {
            most = std::max(most, all[i].inFlight);
            ports.insert(all[i].peerPort);
        }
        EXPECT_EQ(all.size() - before, static_cast<std::size_t>(Songs)) << workers;
        EXPECT_LE(most, workers) << "requests in flight at once";
        EXPECT_LE(ports.size(), static_cast<std::size_t>(workers)) << "connections used";
        if (workers > 1) {
            EXPECT_GT(most, 1) << "the pool of " << workers << " never had two requests in flight";
        }
        for (int n = 0; n < Songs; ++n)
            EXPECT_EQ(addresses[static_cast<std::size_t>(n)], "http://a.example.test/" + std::to_string(n));
    }
}

} // namespace
