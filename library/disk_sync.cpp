// SPDX-License-Identifier: MIT
#include "library/disk_sync.h"

#include <memory>
#include <mutex>
#include <unistd.h>

namespace library {
namespace {

std::mutex observerMutex;
std::shared_ptr<const std::function<void(SyncTarget)>> observer;

} // namespace

void NoteSync(SyncTarget target)
{
    std::shared_ptr<const std::function<void(SyncTarget)>> told;
    {
        const std::lock_guard lock(observerMutex);
        told = observer;
    }
    // Called outside the lock: an observer may wait for another thread's flush.
    if (told)
        (*told)(target);
}

int SyncToDisk(int fd, SyncTarget target)
{
    NoteSync(target);
    return ::fsync(fd);
}

void ObserveSyncs(std::function<void(SyncTarget)> newObserver)
{
    const std::lock_guard lock(observerMutex);
    observer = newObserver ? std::make_shared<const std::function<void(SyncTarget)>>(std::move(newObserver)) : nullptr;
}

} // namespace library
