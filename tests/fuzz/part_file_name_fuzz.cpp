// SPDX-License-Identifier: MIT
// The stale-file sweep deletes what IsPartFileName accepts, so it must accept every name the
// program gives its part files and never the name of a song or of a file a user keeps. The
// input is one file name as a folder listing may hold it; it is also turned into a song's
// file name and into a part file's name.

#include "library/download_folder.h"
#include "library/part_file.h"
#include "library/song_files.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {
namespace {

bool IsLetterOrDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// The form of a part file's name: "." stem "." six letters or digits ".part".
void CheckAccepted(const std::string& name)
{
    const std::string_view suffix = library::PartFileSuffix;
    const std::size_t random = library::PartFileRandomLength;
    Require(name.size() >= 2 + random + suffix.size(), "a part file's name has room for its parts");
    Require(name.front() == '.', "a part file's name is hidden");
    Require(name.ends_with(suffix), "a part file's name ends with its suffix");
    const std::size_t randomAt = name.size() - suffix.size() - random;
    Require(name[randomAt - 1] == '.', "a dot stands before a part file's random letters");
    for (std::size_t i = randomAt; i < randomAt + random; ++i)
        Require(IsLetterOrDigit(name[i]), "a part file's random part is letters and digits");
}

/// A part file's name for the stem as the program forms it, its random letters taken from the
/// input so that every letter and digit turns up.
std::string PartNameFor(std::string_view stem, std::string_view input)
{
    static constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "." + library::CutUtf8(std::string(stem), 64) + ".";
    for (char& c : name) {
        if (c == '/')
            c = ' ';
    }
    for (std::size_t i = 0; i < library::PartFileRandomLength; ++i) {
        const unsigned char pick = i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
        name += Letters[pick % Letters.size()];
    }
    return name + library::PartFileSuffix;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::string_view input = AsText(data, size);
    const std::string name(input);
    if (library::IsPartFileName(name))
        CheckAccepted(name);

    // A song's file name, whatever its title, is never swept away.
    const std::string songName = library::SongFileNamer().NameFor(text::Text(input));
    Require(!library::IsPartFileName(songName), "a song's file name is never taken for a part file");

    Require(library::IsPartFileName(PartNameFor(input, input)), "every part file the program names is recognised");
    Require(library::IsPartFileName(PartNameFor(songName, input)), "a song's part file is recognised");
    return 0;
}
