// SPDX-License-Identifier: MIT
#include "flows/worker.h"

#include <algorithm>

namespace flows {

Workers::Workers(service::ThreadStarter startThread)
    : startThread_(std::move(startThread))
{
}

Workers::~Workers()
{
    CancelAndJoin({});
}

WorkerId Workers::StartWorker(WorkerRoutine routine)
{
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return NoWorker;
    ReapFinishedLocked();
    // The entry waits in a list of its own until its thread runs, and only then joins the
    // others (a splice keeps its address): a thread that cannot start leaves no entry for a
    // close to wait on for ever. The thread marks the entry done under mutex_, which is held
    // until the splice.
    std::list<Worker> starting;
    Worker& worker = starting.emplace_back();
    worker.id = started_ + 1;
    try {
        worker.thread = startThread_([this, &worker, routine = std::move(routine)] {
            try {
                routine(worker.cancel);
            } catch (...) {
                // Failures are silent in this program; an escaping exception must not end it.
            }
            {
                std::lock_guard doneLock(mutex_);
                worker.done = true;
            }
            changed_.notify_all();
        });
    } catch (...) {
        return NoWorker;
    }
    ++started_;
    workers_.splice(workers_.end(), starting);
    return worker.id;
}

void Workers::Stop(WorkerId id)
{
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) {
        if (worker.id == id && !worker.done) {
            worker.cancel.store(true);
            worker.cancel.notify_all();
        }
    }
}

void Workers::Cancel()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (auto& worker : workers_) {
        worker.cancel.store(true);
        worker.cancel.notify_all();
    }
}

void Workers::CancelAndJoin(const std::function<void()>& serve)
{
    Cancel();
    std::unique_lock lock(mutex_);
    const auto allDone
        = [this] { return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.done; }); };
    while (!allDone()) {
        if (serve) {
            lock.unlock();
            serve();
            lock.lock();
            changed_.wait_for(lock, ServeInterval, allDone);
        } else {
            changed_.wait(lock, allDone);
        }
    }
    for (auto& worker : workers_)
        if (worker.thread.joinable())
            worker.thread.join();
    workers_.clear();
}

std::size_t Workers::StartedCount() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

std::size_t Workers::RunningCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done; }));
}

void Workers::ReapFinishedLocked()
{
    // A finished routine's thread is past its last use of the list, or about to be: join it
    // (at once or nearly) so that threads of earlier clicks do not pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace flows
