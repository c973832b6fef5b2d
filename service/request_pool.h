// SPDX-License-Identifier: MIT
#pragma once

// A small fixed set of threads that make one run's requests, several at a time. The request
// functions block until their answer is in; each thread keeps its own connections (the
// transport keeps them per thread), so a thread's consecutive requests to the service reuse
// one connection and the number of connections never exceeds the number of threads.
//
//   service::RequestPool pool(service::RequestsInFlight);
//   service::ResultQueue<Answer> answers;
//   pool.Post([&](int worker) { answers.Push(Fetch(...)); });
//   std::vector<Answer> arrived;
//   while (answers.WaitTake(arrived, cancel)) { ... }
//
// Declare the queue (and whatever the jobs use) before the pool: the pool's destructor waits
// for the jobs that run, so everything they touch must outlive it.

#include "service/retry.h"
#include "service/thread_start.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace service {

/// Requests one run keeps in flight at most, in the collection and in the download alike. A
/// browser opens about six connections to one host; four is polite to a single service while
/// a network's answer time no longer adds up request after request.
inline constexpr int RequestsInFlight = 4;

/// A job for the pool: called on one of its threads with that thread's index (0 to workers - 1),
/// so that a job can use per-thread objects that are not safe to share (a regex matcher).
using PoolJob = std::function<void(int worker)>;

/// A fixed set of worker threads that run posted jobs, oldest first.
class RequestPool {
public:
    /// Starts max(workers, 1) threads through startThread. When one cannot start, the threads
    /// started before it are closed and joined and the std::system_error goes on to the caller:
    /// a pool short of threads would leave jobs posted to it waiting for ever.
    explicit RequestPool(int workers, const ThreadStarter& startThread = StartThread);
    /// Drops the jobs that have not begun and waits for the running ones to return: a run that
    /// is being stopped has set the cancel flag its transfers take, so they end soon.
    ~RequestPool();
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    int Workers() const { return static_cast<int>(threads_.size()); }

    /// Queues job behind every job posted before.
    void Post(PoolJob job);
    /// Queues job before every job that has not begun yet.
    void PostFirst(PoolJob job);
    /// Runs every job posted so far and then ends the threads: for jobs that must not be
    /// dropped when a run is stopped. Post nothing once it is called.
    void Drain();

private:
    void Run(int worker);
    /// Drops the jobs not begun, tells the threads to end and joins them.
    void Close();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<PoolJob> jobs_;
    bool closing_ = false;
    bool draining_ = false;
    std::vector<std::thread> threads_;
};

/// Results handed from the pool's threads to the one thread that coordinates the run.
template <typename Result> class ResultQueue {
public:
    /// Adds a result and wakes the coordinating thread.
    void Push(Result result)
    {
        {
            const std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
        }
        arrived_.notify_one();
    }

    /// Waits until at least one result is in, then moves every result in onto the end of out,
    /// in the order they arrived. False, with out unchanged, once cancel is true.
    bool WaitTake(std::vector<Result>& out, const std::atomic<bool>& cancel)
    {
        return WaitTakeUntil(out, cancel, std::nullopt);
    }

    /// WaitTake that gives up after patience without a result: true with out unchanged then.
    bool WaitTakeFor(std::vector<Result>& out, const std::atomic<bool>& cancel, std::chrono::milliseconds patience)
    {
        return WaitTakeUntil(out, cancel, std::chrono::steady_clock::now() + patience);
    }

    /// Moves every result in onto the end of out, without waiting.
    void TakeReady(std::vector<Result>& out)
    {
        const std::lock_guard lock(mutex_);
        for (Result& result : results_)
            out.push_back(std::move(result));
        results_.clear();
    }

private:
    bool WaitTakeUntil(std::vector<Result>& out, const std::atomic<bool>& cancel,
        std::optional<std::chrono::steady_clock::time_point> until)
    {
        std::unique_lock lock(mutex_);
        // Nobody signals the cancel flag, so the wait looks at it in slices.
        while (results_.empty() && !cancel.load() && (!until || std::chrono::steady_clock::now() < *until))
            arrived_.wait_for(lock, CancelCheckInterval);
        if (cancel.load())
            return false;
        for (Result& result : results_)
            out.push_back(std::move(result));
        results_.clear();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Result> results_;
};

} // namespace service
