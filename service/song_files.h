#pragma once

#include "text/byte_set.h"

#include <cstddef>
#include <set>
#include <string>

namespace service {

/// Extension of every song file.
inline constexpr char SongFileExtension[] = ".m4a";

/// The stem of a song whose title leaves no visible name (empty, or only dots, which would make
/// a hidden file).
inline constexpr char UntitledSongStem[] = "歌曲";

/// The longest file name most Linux file systems accept, in bytes.
inline constexpr std::size_t MaxFileNameBytes = 255;

/// Gives each song of one download run a file name of its own. Titles come from a server:
/// "/" and "\" become blanks so that no title reaches outside the download folder, the name
/// is converted from GBK to UTF-8 once, here, and names too long for the file system are cut
/// at a character boundary. A title that is empty or only dots after that is saved as
/// UntitledSongStem, so no song becomes a hidden file. A name already given in this run gets the run's counter plus one
/// before the extension, so rows with equal titles never share a file.
class SongFileNamer {
public:
    /// The UTF-8 file name for a GBK title, distinct from every name given before in this run.
    std::string NameFor(const text::Text& title);

private:
    std::set<std::string> taken_;
    unsigned counter_ = 0;
};

/// The UTF-8 stem cut to at most maxBytes without splitting a character.
std::string CutUtf8(const std::string& stem, std::size_t maxBytes);

} // namespace service
