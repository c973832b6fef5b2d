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

bool IsServiceId(std::string_view id)
{
    return !id.empty() && id.size() <= MaxIdBytes
        && std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool IsBelievable(const SavedSong& song)
{
    return IsServiceId(song.shareId) && IsServiceId(song.uid) && IsPlainFileName(song.fileName)
        && song.size <= MaxSavedFileBytes && IsSha256Hex(song.sha256) && song.savedAt >= 0;
}

bool StillSaved(int folderFd, const SavedSong& song)
{
    if (folderFd < 0 || !IsPlainFileName(song.fileName))
        return false;
    struct stat status { };
    if (::fstatat(folderFd, song.fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == song.size;
}

} // namespace library
