// SPDX-License-Identifier: MIT
#pragma once

// A thread starter that gives real threads except at the starts a test picks, where it throws
// as std::thread does when the system has no thread to give (EAGAIN).

#include "service/thread_start.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace test_support {

class FailingThreadStart {
public:
    /// Fails the starts numbered in failing (1 is the first start).
    explicit FailingThreadStart(std::set<int> failing)
        : state_(std::make_shared<State>())
    {
        state_->failing = std::move(failing);
    }

    /// The starter to hand over; it shares its count with this object.
    service::ThreadStarter Starter() const
    {
        return [state = state_](std::function<void()> body) {
            {
                const std::lock_guard lock(state->mutex);
                const int number = ++state->starts;
                if (state->failing.count(number) != 0)
                    throw std::system_error(EAGAIN, std::generic_category(), "no thread for this test");
                ++state->started;
            }
            return std::thread([state, body = std::move(body)] {
                body();
                const std::lock_guard lock(state->mutex);
                ++state->ended;
            });
        };
    }

    /// Threads that really started.
    int Started() const
    {
        const std::lock_guard lock(state_->mutex);
        return state_->started;
    }

    /// Threads whose body has returned.
    int Ended() const
    {
        const std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

private:
    struct State {
        std::mutex mutex;
        std::set<int> failing;
        int starts = 0;
        int started = 0;
        int ended = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace test_support
