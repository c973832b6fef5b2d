/*
 * Decides whether a SavedSong record looks like one the program writes, and whether its file still
 * sits in the folder. IsBelievable checks each field's form and range, with file names going
 * through IsPlainFileName and its strict UTF-8 test; StillSaved then compares the named file with
 * the recorded size.
 */
#include "folder_index/saved_song.h"

#include "folder_index/folder_index.h"
#include "folder_index/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace folder_index {
namespace {

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 are left out because they only start overlong two-byte forms; stray
        // continuation bytes and 0xF5 and above fall to the else.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // low and high narrow only the second byte: after 0xE0 at least 0xA0, after 0xED at
            // most 0x9F (so ED A0 80, a surrogate, fails), after 0xF0 at least 0x90, after 0xF4 at
            // most 0x8F.
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end fails; i is below size here, so the subtraction cannot
        // wrap.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = byteAt(i + k);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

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
    return IsValidUtf8(name);
}

bool IsServiceId(std::string_view id)
{
    // Only bytes 0x21 to 0x7E: no spaces, control characters or non-ASCII bytes.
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
    // Checked again because fstatat resolves the name inside folderFd, where a slash or ".." would
    // lead elsewhere.
    if (folderFd < 0 || !IsPlainFileName(song.fileName))
        return false;
    struct stat status { };
    // With AT_SYMLINK_NOFOLLOW a symbolic link is not followed, so it fails S_ISREG.
    if (::fstatat(folderFd, song.fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == song.size;
}

} // namespace folder_index
