// SPDX-License-Identifier: MIT
#include "library/song_files.h"

#include "text/code_page.h"

#include <string_view>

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

/// Length of the UTF-8 character at text[at] that must not reach a name (a control or a
/// direction character), 0 when it is any other.
std::size_t InvisibleAt(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned first = byte(at);
    if (first < 0x20 || first == 0x7F)
        return 1;
    // C1 controls, U+0080..U+009F.
    if (first == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F)
        return 2;
    // U+061C, the Arabic letter mark.
    if (first == 0xD8 && byte(at + 1) == 0x9C)
        return 2;
    if (first == 0xE2 && byte(at + 1) == 0x80) {
        // U+200E, U+200F, U+202A..U+202E.
        const unsigned third = byte(at + 2);
        if (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))
            return 3;
    }
    // U+2066..U+2069.
    if (first == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) >= 0xA6 && byte(at + 2) <= 0xA9)
        return 3;
    return 0;
}

/// The UTF-8 stem of a GBK title, safe as the start of a file name in the folder.
std::string StemFor(const text::Text& title, NameCharacters characters)
{
    // Replaced in UTF-8, where "/" and "\\" never occur inside a character: in GBK, 0x5C is
    // also the second byte of characters such as 誠. A control character or one that turns
    // the text's direction would make a name that shows differently from what it is.
    std::string stem = BlankInvisibleCharacters(text::TextToUtf8(text::MakeText(title)));
    const std::string_view refused = characters == NameCharacters::FatSafe ? FatRefusedCharacters : "\\";
    for (char& c : stem) {
        if (c == '/' || refused.find(c) != std::string_view::npos)
            c = ' ';
    }
    if (stem.find_first_not_of('.') == std::string::npos)
        stem = UntitledSongStem;
    return stem;
}

} // namespace

std::string BlankInvisibleCharacters(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        if (const std::size_t length = InvisibleAt(utf8, at)) {
            out += ' ';
            at += length;
        } else {
            out += utf8[at++];
        }
    }
    return out;
}

bool HasFatRefusedCharacter(const std::string& name)
{
    return name.find_first_of(FatRefusedCharacters) != std::string::npos;
}

std::string NumberedSongFileName(const std::string& stem, unsigned n)
{
    return WithExtension(stem, " (" + std::to_string(n) + ")");
}

std::string SongFileNamer::PlainNameFor(const text::Text& title, NameCharacters characters)
{
    return WithExtension(StemFor(title, characters), "");
}

void SongFileNamer::Reserve(const std::string& fileName)
{
    taken_.insert(fileName);
}

std::string SongFileNamer::NameFor(const text::Text& title, NameCharacters characters)
{
    const std::string stem = StemFor(title, characters);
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
