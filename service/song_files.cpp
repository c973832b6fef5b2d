#include "service/song_files.h"

#include "text/code_page.h"

namespace service {
namespace {

std::string WithExtension(const std::string& stem, const std::string& suffix)
{
    const std::size_t room = MaxFileNameBytes - suffix.size() - (sizeof(SongFileExtension) - 1);
    return CutUtf8(stem, room) + suffix + SongFileExtension;
}

} // namespace

std::string CutUtf8(const std::string& stem, std::size_t maxBytes)
{
    if (stem.size() <= maxBytes)
        return stem;
    std::size_t end = maxBytes;
    // Step back over continuation bytes so the cut falls before a character's first byte.
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80)
        --end;
    return stem.substr(0, end);
}

std::string SongFileNamer::NameFor(const text::Text& title)
{
    // Replaced in UTF-8, where "/" and "\\" never occur inside a character: in GBK, 0x5C is
    // also the second byte of characters such as 誠.
    std::string stem = text::TextToUtf8(text::MakeText(title));
    for (char& c : stem) {
        if (c == '/' || c == '\\')
            c = ' ';
    }
    if (stem.find_first_not_of('.') == std::string::npos)
        stem = UntitledSongStem;
    std::string name = WithExtension(stem, "");
    while (taken_.count(name) != 0)
        name = WithExtension(stem, std::to_string(++counter_));
    taken_.insert(name);
    return name;
}

} // namespace service
