// SPDX-License-Identifier: MIT
#include "library/disk_sync.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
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

std::optional<std::int64_t> UnwrittenBytesOf(std::string_view meminfo)
{
    // Each field starts a line: "Dirty:             1234 kB".
    const auto kibOf = [meminfo](std::string_view field) -> std::optional<std::int64_t> {
        std::size_t at = 0;
        while ((at = meminfo.find(field, at)) != std::string_view::npos && at > 0 && meminfo[at - 1] != '\n')
            ++at;
        if (at == std::string_view::npos)
            return std::nullopt;
        at += field.size();
        while (at < meminfo.size() && meminfo[at] == ' ')
            ++at;
        std::int64_t kib = -1;
        const char* const last = meminfo.data() + meminfo.size();
        const auto [end, error] = std::from_chars(meminfo.data() + at, last, kib);
        if (error != std::errc() || kib < 0 || kib > std::numeric_limits<std::int64_t>::max() / 2048
            || !std::string_view(end, static_cast<std::size_t>(last - end)).starts_with(" kB"))
            return std::nullopt;
        return kib;
    };
    const std::optional<std::int64_t> dirty = kibOf("Dirty:");
    const std::optional<std::int64_t> writeback = kibOf("Writeback:");
    if (!dirty || !writeback)
        return std::nullopt;
    return (*dirty + *writeback) * 1024;
}

namespace {

/// What the system may hold unwritten for a file system flush still to be quick: a few
/// songs, not another program's large file.
constexpr std::int64_t QuietUnwrittenBytes = std::int64_t { 64 } << 20;

std::optional<std::int64_t> SystemUnwrittenBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string text(16 * 1024, '\0');
    meminfo.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(meminfo.gcount()));
    return UnwrittenBytesOf(text);
}

} // namespace

GroupFlush::GroupFlush(std::function<std::optional<std::int64_t>()> unwrittenBytes)
    : unwrittenBytes_(unwrittenBytes ? std::move(unwrittenBytes) : SystemUnwrittenBytes)
{
}

int GroupFlush::Flush(int fd)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t number = ++asked_;
    lock.unlock();
    const std::optional<std::int64_t> unwritten = unwrittenBytes_();
    if (!unwritten || *unwritten > QuietUnwrittenBytes)
        return SyncToDisk(fd, SyncTarget::PartFile);
    lock.lock();
    for (;;) {
        if (flushedUpTo_ >= number)
            return 0;
        if (failedUpTo_ >= number) {
            lock.unlock();
            return SyncToDisk(fd, SyncTarget::PartFile);
        }
        if (flushing_) {
            finished_.wait(lock);
            continue;
        }
        // A flush on its way when this caller asked may have begun before its last write: the
        // next one starts after it, for this caller and everyone who asked meanwhile.
        flushing_ = true;
        const std::uint64_t covers = asked_;
        lock.unlock();
        NoteSync(SyncTarget::FileSystem);
        const int result = ::syncfs(fd);
        lock.lock();
        flushing_ = false;
        (result == 0 ? flushedUpTo_ : failedUpTo_) = covers;
        finished_.notify_all();
    }
}

void ObserveSyncs(std::function<void(SyncTarget)> newObserver)
{
    const std::lock_guard lock(observerMutex);
    observer = newObserver ? std::make_shared<const std::function<void(SyncTarget)>>(std::move(newObserver)) : nullptr;
}

} // namespace library
