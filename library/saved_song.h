// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <sys/stat.h>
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
    /// The file's modification time (nanoseconds since the epoch) and inode as it was placed:
    /// with the size, what tells the file this program wrote from one put there since. 0 in
    /// rows of the first layout, which did not record them.
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    /// The stream address the song was fetched from.
    std::string address {};
    /// Whether the audio came over plain http, which anyone on the path could have replaced.
    bool plainHttp = false;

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

/// The longest stream address believed; the service's are a few hundred bytes.
inline constexpr std::size_t MaxAddressBytes = 8192;

/// Whether name is a plain file name of this folder: valid UTF-8, not empty, at most
/// MaxFileNameBytes, no '/' or NUL, not "." or "..", and not one of the index's own files.
bool IsPlainFileName(std::string_view name);

/// Whether name is a plain file name of a song: one that ends in ".m4a", the only names this
/// program gives. A row naming anything else (a user's notes, a planted row) is not believed.
bool IsSongFileName(std::string_view name);

/// Whether id is an id as the service gives them: 1 to MaxIdBytes printable ASCII characters.
bool IsServiceId(std::string_view id);

/// Whether every field of song may be believed: a service share id and UID, a song file name,
/// a size within MaxSavedFileBytes, a SHA-256 in hex, a time not before the epoch.
bool IsBelievable(const SavedSong& song);

/// What is at a saved song's recorded name now.
enum class SavedState {
    /// Nothing: the song is to be fetched again.
    Missing,
    /// The very file this program placed: a regular file of the recorded size, modification
    /// time and inode (of the recorded size, for a row of the first layout, which kept no more).
    AsPlaced,
    /// Something else: the user changed the file (new tags, say), put another file or a link
    /// there. It counts as the song, kept by the user, and is never replaced.
    Changed,
};

/// What is at the song's recorded name in the folder that folderFd names; a link is not
/// followed. Reads no contents, so checking a whole folder's songs costs one stat each. Missing
/// for a song whose file name is not a song file name, or when the folder cannot be looked at.
SavedState CheckSaved(int folderFd, const SavedSong& song);

/// Whether the folder still holds the song: anything at its recorded name (CheckSaved is not
/// Missing). Such a song is not fetched again.
bool StillSaved(int folderFd, const SavedSong& song);

/// A stat's modification time in nanoseconds since the epoch, as SavedSong keeps it.
std::int64_t ModifiedNs(const struct stat& status);

} // namespace library
