// SPDX-License-Identifier: MIT
// Worker threads when the system gives no further thread: the click that could not start its
// action gets NoWorker, the others run, and a close still ends.
#include "flows/worker.h"

#include "tests/support/failing_thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace {

using flows::NoWorker;
using flows::WorkerId;

struct FailedStartCase {
    const char* name;
    std::set<int> failing; // numbers of the starts that fail, 1 first
};

class WorkerStart : public testing::TestWithParam<FailedStartCase> { };

// Four actions started while some thread starts fail: each failed one is NoWorker and nothing
// of it stays; the rest run until the close stops them, and the close returns.
TEST_P(WorkerStart, AFailedThreadStartIsNoWorkerAndTheCloseStillEnds)
{
    const FailedStartCase& c = GetParam();
    test_support::FailingThreadStart start(c.failing);
    flows::Workers workers(start.Starter());
    std::atomic<int> ran { 0 };
    std::set<WorkerId> ids;
    for (int n = 1; n <= 4; ++n) {
        const WorkerId id = workers.StartWorker([&ran](const std::atomic<bool>& cancel) {
            ++ran;
            cancel.wait(false);
        });
        if (c.failing.count(n) != 0) {
            EXPECT_EQ(id, NoWorker) << "start " << n;
        } else {
            EXPECT_NE(id, NoWorker) << "start " << n;
            EXPECT_TRUE(ids.insert(id).second) << "start " << n << " got an id given before";
        }
    }
    const std::size_t running = 4 - c.failing.size();
    EXPECT_EQ(workers.StartedCount(), running);
    EXPECT_EQ(static_cast<std::size_t>(start.Started()), running);
    EXPECT_LE(workers.RunningCount(), running);
    // Before, the failed start's entry was never done and this waited for ever.
    workers.CancelAndJoin({});
    EXPECT_EQ(workers.RunningCount(), 0u);
    EXPECT_EQ(ran.load(), static_cast<int>(running));
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerStart,
    testing::Values(FailedStartCase { "First", { 1 } }, FailedStartCase { "Third", { 3 } },
        FailedStartCase { "SecondAndLast", { 2, 4 } }, FailedStartCase { "Every", { 1, 2, 3, 4 } }),
    [](const testing::TestParamInfo<FailedStartCase>& info) { return std::string(info.param.name); });

// After a failed start the next one that the system allows runs as usual.
TEST(Workers, StartsAgainAfterAFailedStart)
{
    test_support::FailingThreadStart start({ 1 });
    flows::Workers workers(start.Starter());
    EXPECT_EQ(workers.StartWorker([](const std::atomic<bool>&) { }), NoWorker);
    std::atomic<bool> ran { false };
    const WorkerId id = workers.StartWorker([&ran](const std::atomic<bool>&) { ran.store(true); });
    EXPECT_EQ(id, 1u);
    workers.CancelAndJoin({});
    EXPECT_TRUE(ran.load());
}

} // namespace
