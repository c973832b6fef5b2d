// SPDX-License-Identifier: MIT
#include "library/saved_song.h"

#include "library/folder_index.h"
#include "library/sha256.h"
#include "text/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace library {

bool IsPlainFileName(std::string_view name)
{
    // The cap counts bytes, not characters, so a multi-byte UTF-8 name reaches it sooner. "." and
    // ".." would name the folder itself or its parent.
    if (name.empty() || name.size() > MaxFileNameBytes || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // A row naming the index, its -wal/-shm or its set-aside copy would let a replacing
    // download overwrite the index itself.
    if (name.starts_with(IndexFileName))
        return false;
    return text::IsValidUtf8(name);
}

bool IsSongFileName(std::string_view name)
{
    // The size test turns down a bare ".m4a", so a song name has at least one byte before its
    // extension.
    return IsPlainFileName(name) && name.size() > 4 && name.ends_with(".m4a");
}

bool IsServiceId(std::string_view id)
{
    // Whether char is signed or not, any byte of 0x80 or above fails one of the two bounds. Space,
    // control characters and DEL fail too.
    return !id.empty() && id.size() <= MaxIdBytes
        && std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool IsBelievable(const SavedSong& song)
{
    // The address is held only to its length, so an empty address passes.
    return IsServiceId(song.shareId) && IsServiceId(song.uid) && IsSongFileName(song.fileName)
        && song.size <= MaxSavedFileBytes && IsSha256Hex(song.sha256) && song.savedAt >= 0
        && song.address.size() <= MaxAddressBytes;
}

SavedState CheckSaved(int folderFd, const SavedSong& song)
{
    if (folderFd < 0 || !IsSongFileName(song.fileName))
        return SavedState::Missing;
    struct stat status { };
    if (::fstatat(folderFd, song.fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return SavedState::Missing;
    // A row of the first layout recorded the size alone: the size is all it can tell by.
    const bool firstLayout = song.modifiedNs == 0 && song.inode == 0;
    // A directory or link at the name counts as Changed, not Missing, because fstatat found
    // something. For a first-layout row of size 1000, any regular file of 1000 bytes is AsPlaced,
    // whatever its inode or time.
    const bool asPlaced = S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == song.size
        && (firstLayout
            || (static_cast<std::uint64_t>(status.st_ino) == song.inode && ModifiedNs(status) == song.modifiedNs));
    return asPlaced ? SavedState::AsPlaced : SavedState::Changed;
}

bool StillSaved(int folderFd, const SavedSong& song)
{
    return CheckSaved(folderFd, song) != SavedState::Missing;
}

std::int64_t ModifiedNs(const struct stat& status)
{
    // For example, 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

} // namespace library
