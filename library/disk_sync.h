// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace library {

/// What a flush to the disk makes durable.
enum class SyncTarget {
    /// A song's part file: its bytes, before it is named.
    PartFile,
    /// A download folder's entries: the renames that named songs.
    Folder,
    /// A commit of a folder's index (SQLite flushes its log itself; the commit is told here).
    IndexCommit,
};

/// Flushes the open file or folder fd to the disk (fsync) and tells the observer, if any; what
/// fsync returned (0, or -1 with errno set).
int SyncToDisk(int fd, SyncTarget target);

/// Tells the observer, if any, of a flush made elsewhere (an index commit).
void NoteSync(SyncTarget target);

/// A test seam: from now on observer is told of every flush, on the thread that makes it,
/// before it is made; an empty one stops that. The program never sets one.
void ObserveSyncs(std::function<void(SyncTarget)> observer);

} // namespace library
