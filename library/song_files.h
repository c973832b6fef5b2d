// SPDX-License-Identifier: MIT
#pragma once

#include "library/saved_song.h"
#include "text/byte_set.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>

namespace library {

/// Extension of every song file.
inline constexpr char SongFileExtension[] = ".m4a";

/// The stem of a song whose title leaves no visible name (empty, or only dots, which would make
/// a hidden file).
inline constexpr char UntitledSongStem[] = "歌曲";

/// The highest number a song's name is given: far beyond any real folder's copies of one title.
inline constexpr unsigned MaxSongNumber = 100000;

/// The characters a FAT or exFAT file system (a memory stick) refuses in a name, besides "/".
inline constexpr char FatRefusedCharacters[] = "*\"<>|?:\\";

/// Which characters a song's name may hold.
enum class NameCharacters {
    /// Whatever a Linux file system takes.
    Any,
    /// None of FatRefusedCharacters either: for a folder whose file system refused a name.
    FatSafe,
};

/// Tells whether a file name is already used in the download folder.
using NameInUse = std::function<bool(const std::string& fileName)>;

/// Gives each song of one download run a file name of its own. Titles come from a server:
/// "/" and "\" become blanks so that no title reaches outside the download folder, the name
/// is converted from GBK to UTF-8 once, here, and so do control characters and the characters
/// that turn the direction of text (a name that shows differently from what it is), and names
/// too long for the file system are cut at a character boundary. A title that is empty or only dots after that is saved as
/// UntitledSongStem, so no song becomes a hidden file.
///
/// A name already given in this run, or one the folder already holds, is never given again:
/// the song gets the first free "title (2).m4a", "title (3).m4a", ... instead, so a song never
/// replaces another song's file or a file the user put there.
class SongFileNamer {
public:
    SongFileNamer() = default;
    /// inUse says whether the folder holds a name already; without it only this run's names count.
    explicit SongFileNamer(NameInUse inUse);

    /// The UTF-8 file name for a GBK title, distinct from every name given before in this run
    /// and from every name the folder holds.
    /// With NameCharacters::FatSafe the characters FAT refuses are blanks too.
    std::string NameFor(const text::Text& title, NameCharacters characters = NameCharacters::Any);

    /// The name the title would have in an empty folder: what a song of that title is saved as
    /// when nothing is in the way.
    static std::string PlainNameFor(const text::Text& title, NameCharacters characters = NameCharacters::Any);

    /// Keeps a name out of this run's names without giving it (a name a song keeps from before).
    void Reserve(const std::string& fileName);

    /// Whether the run gave or reserved the name already.
    bool Given(const std::string& fileName) const { return taken_.count(fileName) != 0; }

private:
    std::set<std::string> taken_;
    NameInUse inUse_;
};

/// The UTF-8 text with every C0 and C1 control character, DEL and bidirectional formatting
/// character (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) replaced by one blank.
std::string BlankInvisibleCharacters(const std::string& utf8);

/// Whether a name holds a character of FatRefusedCharacters.
bool HasFatRefusedCharacter(const std::string& name);

/// The name of the n-th song (n >= 2) of a stem: "stem (n).m4a", the stem cut so it fits.
std::string NumberedSongFileName(const std::string& stem, unsigned n);

/// The UTF-8 stem cut to at most maxBytes without splitting a character.
std::string CutUtf8(const std::string& stem, std::size_t maxBytes);

} // namespace library
