// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace library {

/// What a flush to the disk makes durable.
enum class SyncTarget {
    /// A song's part file: its bytes, before it is named.
    PartFile,
    /// A download folder's entries: the renames that named songs.
    Folder,
    /// A commit of a folder's index (SQLite flushes its log itself; the commit is told here).
    IndexCommit,
    /// Everything written to one file system: several songs' part files at once.
    FileSystem,
};

/// Flushes the open file or folder fd to the disk (fsync) and tells the observer, if any; what
/// fsync returned (0, or -1 with errno set).
int SyncToDisk(int fd, SyncTarget target);

/// Tells the observer, if any, of a flush made elsewhere (an index commit).
void NoteSync(SyncTarget target);

/// Bytes the system holds that are not on the disk yet (Dirty and Writeback in the text of
/// /proc/meminfo); nothing when the text does not say.
std::optional<std::int64_t> UnwrittenBytesOf(std::string_view meminfo);

/// Makes files that several threads wrote durable together: one flush of their file system
/// (syncfs) serves every thread that asks while it is on its way, where a flush of each file
/// cost a flush of the disk for each song. A file system flush also writes whatever else is
/// waiting to be written there, so it is used only while the system holds little of that:
/// otherwise (another program writing a large file, say) each file is flushed on its own, and a
/// song never waits for someone else's gigabytes.
class GroupFlush {
public:
    /// unwrittenBytes: what the system holds not yet written; by default read from
    /// /proc/meminfo, nothing when it cannot be read.
    explicit GroupFlush(std::function<std::optional<std::int64_t>()> unwrittenBytes = {});

    /// Makes what was written to the open file fd so far durable; what fsync would return (0,
    /// or -1 with errno set). A failed file system flush is followed by the file's own.
    int Flush(int fd);

private:
    std::function<std::optional<std::int64_t>()> unwrittenBytes_;
    std::mutex mutex_;
    std::condition_variable finished_;
    /// Callers numbered in the order they asked; a flush that starts covers every number
    /// given out before it.
    std::uint64_t asked_ = 0;
    std::uint64_t flushedUpTo_ = 0;
    std::uint64_t failedUpTo_ = 0;
    bool flushing_ = false;
};

/// A test seam: from now on observer is told of every flush, on the thread that makes it,
/// before it is made; an empty one stops that. The program never sets one.
void ObserveSyncs(std::function<void(SyncTarget)> observer);

} // namespace library
