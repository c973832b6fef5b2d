// SPDX-License-Identifier: MIT
#include "library/song_files.h"

#include "text/code_page.h"

namespace library {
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

SongFileNamer::SongFileNamer(NameInUse inUse)
    : inUse_(std::move(inUse))
{
}

namespace {

/// The UTF-8 stem of a GBK title, safe as the start of a file name in the folder.
std::string StemFor(const text::Text& title)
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
    return stem;
}

} // namespace

std::string NumberedSongFileName(const std::string& stem, unsigned n)
{
    return WithExtension(stem, " (" + std::to_string(n) + ")");
}

std::string SongFileNamer::PlainNameFor(const text::Text& title)
{
    return WithExtension(StemFor(title), "");
}

void SongFileNamer::Reserve(const std::string& fileName)
{
    taken_.insert(fileName);
}

std::string SongFileNamer::NameFor(const text::Text& title)
{
    const std::string stem = StemFor(title);
    const auto free = [this](const std::string& name) { return taken_.count(name) == 0 && !(inUse_ && inUse_(name)); };
    std::string name = WithExtension(stem, "");
    // Every number is a new name (the stem's cut leaves room for the number), so the search
    // ends after at most as many steps as names are in the way; a folder that claims to hold
    // every name ends it at the last number, whose commit then fails rather than replace.
    for (unsigned n = 2; !free(name) && n <= MaxSongNumber; ++n)
        name = NumberedSongFileName(stem, n);
    taken_.insert(name);
    return name;
}

} // namespace library
