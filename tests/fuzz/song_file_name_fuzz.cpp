// SPDX-License-Identifier: MIT
// Titles from the service on their way to file names: CleanTitle, then SongFileNamer, which
// must keep every name inside the download folder and acceptable to the file system. Each
// piece of the input is one song title of the same download run.

#include "library/song_files.h"
#include "service/song_title.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {
namespace {

/// Enough titles for equal ones to meet and the run's counter to grow.
constexpr std::size_t TitlesPerRun = 16;

bool IsWholeUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

void CheckFindText(std::string_view text, std::string_view part)
{
    const std::int32_t at = service::FindText(text, part);
    if (at == -1)
        return;
    Require(
        at >= 1 && static_cast<std::size_t>(at) - 1 + part.size() <= text.size(), "FindText's match lies in the text");
    Require(text.substr(static_cast<std::size_t>(at) - 1, part.size()) == part, "FindText's match holds the part");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::vector<std::string_view> titles = SplitInput(AsText(data, size), TitlesPerRun);
    CheckFindText(titles[0], titles[1]);

    library::SongFileNamer namer;
    std::set<std::string> given;
    const std::string_view extension = library::SongFileExtension;
    for (const std::string_view title : titles) {
        const text::Text cleaned = service::CleanTitle(text::Text(title));
        Require(cleaned.size() <= text::MakeText(title).size(), "cleaning never lengthens a title");

        const std::string name = namer.NameFor(cleaned);
        Require(name.find('/') == std::string::npos, "a file name holds no slash");
        Require(name.find('\0') == std::string::npos, "a file name holds no zero byte");
        Require(name != "." && name != "..", "a file name never names a folder");
        Require(name.size() <= library::MaxFileNameBytes, "a file name fits the file system");
        Require(name.substr(0, name.size() - extension.size()).find_first_not_of('.') != std::string::npos,
            "a title without a visible name never makes a hidden file");
        Require(std::string_view(name).ends_with(extension), "a file name ends with the song extension");
        Require(IsWholeUtf8(name), "a file name is cut between characters");
        Require(given.insert(name).second, "no two songs of a run share a file");
    }
    return 0;
}
