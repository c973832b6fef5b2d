// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace library {

/// One song saved in a download folder, as the folder's index records it.
struct SavedSong {
    /// The service's id of the song (from a server, so checked before it is stored or believed).
    std::string shareId;
    /// The singer's UID.
    std::string uid;
    /// The file's plain name in the folder, UTF-8.
    std::string fileName;
    /// The file's size in bytes.
    std::uint64_t size = 0;
    /// SHA-256 of the file's bytes, 64 lowercase hex digits.
    std::string sha256;
    /// When it was saved, seconds since the epoch.
    std::int64_t savedAt = 0;

    friend bool operator==(const SavedSong&, const SavedSong&) = default;
};

/// The longest file name the common Linux file systems take, in bytes.
inline constexpr std::size_t MaxFileNameBytes = 255;

/// The longest share id or UID believed. The service's ids are a few dozen characters; a longer
/// one is a damaged row, not an id.
inline constexpr std::size_t MaxIdBytes = 128;

/// The largest file size believed. No song file comes near a terabyte; a larger size (or a
/// negative one read back as unsigned) is a damaged row.
inline constexpr std::uint64_t MaxSavedFileBytes = std::uint64_t { 1 } << 40;

/// Whether name is a plain file name of this folder: valid UTF-8, not empty, at most
/// MaxFileNameBytes, no '/' or NUL, not "." or "..", and not one of the index's own files.
bool IsPlainFileName(std::string_view name);

/// Whether id is an id as the service gives them: 1 to MaxIdBytes printable ASCII characters.
bool IsServiceId(std::string_view id);

/// Whether every field of song may be believed: a service share id and UID, a plain file name,
/// a size within MaxSavedFileBytes, a SHA-256 in hex, a time not before the epoch.
bool IsBelievable(const SavedSong& song);

/// Whether the song is still in the folder that folderFd names: a regular file (a link is not
/// followed) of the recorded size under the recorded name. Reads no contents, so checking a
/// whole folder's songs costs one stat each. False for a song whose file name is not plain.
bool StillSaved(int folderFd, const SavedSong& song);

} // namespace library
