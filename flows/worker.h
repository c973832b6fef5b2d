// SPDX-License-Identifier: MIT
#pragma once

#include "service/thread_start.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace flows {

/// A long action run on a thread of its own. It checks the cancel flag between pages and
/// songs (and hands it to the transfer it runs) and returns soon after the flag turns true.
/// The flag is notified when it turns true, so a routine may also block on cancel.wait(false).
/// Each routine has a flag of its own: a stop button ends one action, a close ends them all.
using WorkerRoutine = std::function<void(const std::atomic<bool>& cancel)>;

/// Names one started routine, so that it can be told to stop alone; NoWorker names none.
using WorkerId = std::uint64_t;
inline constexpr WorkerId NoWorker = 0;

/// The program's worker threads: one new thread per started action, all kept so that
/// shutdown can tell them to stop and wait for them.
class Workers {
public:
    /// Threads start through startThread (tests put in one that fails).
    explicit Workers(service::ThreadStarter startThread = service::StartThread);
    /// Cancels and joins whatever still runs (the program's shutdown normally did already).
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    /// Runs the routine on a new thread and returns at once, with the routine's id. Returns
    /// NoWorker, starting nothing, once Cancel has been called or when no thread can be started
    /// (nothing is then recorded, so a close does not wait for it). An exception leaving the routine
    /// ends only that routine.
    WorkerId StartWorker(WorkerRoutine routine);

    /// Tells one routine to stop (sets and notifies its cancel flag); nothing when it has
    /// ended already or the id names none.
    void Stop(WorkerId id);

    /// Tells every routine to stop (sets and notifies their cancel flags); refuses new starts.
    void Cancel();

    /// Cancel, then waits until every routine has returned and joins the threads. Until then
    /// it calls serve (if any) over and over from the calling thread: the user-interface thread
    /// passes a function that carries out the control calls that workers wait on, so that
    /// neither side waits for the other.
    void CancelAndJoin(const std::function<void()>& serve);

    /// How many routines were ever started.
    std::size_t StartedCount() const;
    /// How many routines have not returned yet.
    std::size_t RunningCount() const;

private:
    struct Worker {
        WorkerId id = NoWorker;
        std::atomic<bool> cancel { false };
        std::thread thread;
        bool done = false;
    };

    // How long the joining thread sleeps between two turns of serving pending control calls:
    // short enough that a worker waiting on the user-interface thread is let go at once for a
    // person, long enough not to spin.
    static constexpr std::chrono::milliseconds ServeInterval { 5 };

    void ReapFinishedLocked();

    service::ThreadStarter startThread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Worker> workers_;
    bool cancelled_ = false;
    std::size_t started_ = 0;
};

} // namespace flows
