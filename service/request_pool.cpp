// SPDX-License-Identifier: MIT
#include "service/request_pool.h"

#include <algorithm>

namespace service {

RequestPool::RequestPool(int workers, const ThreadStarter& startThread)
{
    const int count = std::max(workers, 1);
    threads_.reserve(static_cast<std::size_t>(count));
    try {
        for (int worker = 0; worker < count; ++worker)
            threads_.push_back(startThread([this, worker] { Run(worker); }));
    } catch (...) {
        // No destructor runs for a constructor that throws, and a joinable thread destroyed
        // with threads_ would end the program.
        Close();
        throw;
    }
}

RequestPool::~RequestPool()
{
    Close();
}

void RequestPool::Close()
{
    std::deque<PoolJob> dropped;
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        dropped.swap(jobs_);
    }
    queued_.notify_all();
    // What a dropped job owns (a retry turn) is released outside the lock.
    dropped.clear();
    for (std::thread& thread : threads_)
        thread.join();
}

void RequestPool::Post(PoolJob job)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
}

void RequestPool::PostFirst(PoolJob job)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_front(std::move(job));
    }
    queued_.notify_one();
}

void RequestPool::Drain()
{
    {
        const std::lock_guard lock(mutex_);
        draining_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void RequestPool::Run(int worker)
{
    for (;;) {
        PoolJob job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return closing_ || draining_ || !jobs_.empty(); });
            if (closing_ || jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(worker);
    }
}

} // namespace service
