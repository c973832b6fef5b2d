// SPDX-License-Identifier: MIT
#include "flows/pending_events.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ProcessPendingEvents, HandlesWaitingEventsOnlyOnTheUserInterfaceThread)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });

    // Called from another thread, it must not run the timer queued on this one; fired changes only
    // on the main thread's call.
    std::thread([] { flows::ProcessPendingEvents(); }).join();
    EXPECT_FALSE(fired);

    flows::ProcessPendingEvents();
    EXPECT_TRUE(fired);
}

} // namespace
