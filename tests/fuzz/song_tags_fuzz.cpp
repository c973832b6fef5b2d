// SPDX-License-Identifier: MIT
// The tag writer over song files as a server may send them: whatever the bytes, a file that
// is not turned down comes out tagged and whole, and one that is turned down comes out as it
// went in.

#include "library/mp4_structure.h"
#include "library/song_tags.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {
namespace {

std::string FileBytes(int fd)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return {};
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    Require(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "the file reads back");
    return bytes;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace library;
    const std::string input(fuzz::AsText(data, size));
    const int fd = ::memfd_create("song", MFD_CLOEXEC);
    fuzz::Require(fd >= 0, "a memory file can be made");
    fuzz::Require(::pwrite(fd, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()),
        "the input fits in a memory file");

    const SongTags tags { "T\xC3\xA4tel\xFF", "Singer", "\x89PNG\r\n\x1A\n tiny", "https://songs.example.test/p" };
    const TagOutcome outcome = WriteSongTags(fd, tags);
    fuzz::Require(outcome != TagOutcome::WriteFailed, "a writable memory file is tagged or turned down");
    if (outcome == TagOutcome::NotMp4) {
        fuzz::Require(fuzz::FileBytes(fd) == input, "a file turned down is left as it was");
        fuzz::Require(!ReadSongTags(fd).has_value(), "a file turned down has no tags to read");
    } else {
        fuzz::Require(CheckMp4Structure(fd) == Mp4Fault::Sound, "a tagged file is whole");
        const std::optional<SongTagsRead> read = ReadSongTags(fd);
        fuzz::Require(read.has_value(), "a tagged file reads back");
        fuzz::Require(read->title == "T\xC3\xA4tel\xEF\xBF\xBD", "the title reads back as cleaned");
        fuzz::Require(read->artist == tags.artist, "the artist reads back");
        fuzz::Require(read->cover == tags.cover && read->coverKind == CoverKind::Png, "the cover reads back");
    }
    ::close(fd);
    return 0;
}
