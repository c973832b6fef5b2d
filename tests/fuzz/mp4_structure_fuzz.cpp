// SPDX-License-Identifier: MIT
// The MP4 structure check over files as a server may send them. Whatever the bytes, it only
// reads (the file and the descriptor's offset stay as they were) and says the same twice. And a
// file it passes is one that TagLib, reading it its own way, can rewrite without writing through
// bytes it does not own: every box in TagLib's tree is whole, and every chunk table and fragment
// header TagLib rewrites when the tags grow has an eight-byte header and room for all it claims.

#include "library/fd_stream.h"
#include "library/mp4_structure.h"
#include "tests/fuzz/fuzz_input.h"

#include <mp4atom.h>
#include <mp4file.h>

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

std::uint64_t BigEndian(const std::string& bytes, std::size_t at, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && at + i < bytes.size(); ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void RequireWhole(const TagLib::MP4::Atom& atom, const std::string& bytes)
{
    Require(atom.length >= 8 && atom.offset >= 0
            && static_cast<std::uint64_t>(atom.offset) + static_cast<std::uint64_t>(atom.length) <= bytes.size(),
        "every box TagLib reads in a sound file is whole");
    for (const TagLib::MP4::Atom* child : atom.children)
        RequireWhole(*child, bytes);
}

/// What TagLib's offset rewriting assumes of a table it found: the size in the box's first four
/// bytes (so the count is where it reads it) and room for every entry the count names.
void RequireRewritable(const TagLib::MP4::Atom& table, const std::string& bytes)
{
    const auto at = static_cast<std::size_t>(table.offset);
    const auto length = static_cast<std::uint64_t>(table.length);
    Require(BigEndian(bytes, at, 4) == length, "a table TagLib rewrites has an eight-byte header");
    if (table.name == "tfhd") {
        const bool withBase = (BigEndian(bytes, at + 9, 3) & 1) != 0;
        Require(!withBase || length >= 24, "a fragment header TagLib rewrites holds its base offset");
        return;
    }
    Require(length >= 16, "a chunk table TagLib rewrites holds its count");
    const std::uint64_t entryBytes = table.name == "co64" ? 8 : 4;
    Require(16 + BigEndian(bytes, at + 12, 4) * entryBytes <= length,
        "a chunk table TagLib rewrites holds every entry it counts");
}

void RequireTagLibAgrees(int fd, const std::string& bytes)
{
    library::FdStream stream(fd);
    TagLib::MP4::File file(&stream, false);
    TagLib::MP4::Atoms atoms(&file);
    for (const TagLib::MP4::Atom* atom : atoms.atoms)
        RequireWhole(*atom, bytes);
    if (TagLib::MP4::Atom* moov = atoms.find("moov")) {
        for (const char* name : { "stco", "co64" }) {
            for (const TagLib::MP4::Atom* table : moov->findall(name, true))
                RequireRewritable(*table, bytes);
        }
    }
    if (TagLib::MP4::Atom* moof = atoms.find("moof")) {
        for (const TagLib::MP4::Atom* header : moof->findall("tfhd", true))
            RequireRewritable(*header, bytes);
    }
    Require(!stream.Failed(), "TagLib reads a sound file without a failed read");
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
    const off_t offset = static_cast<off_t>(size / 2);
    fuzz::Require(::lseek(fd, offset, SEEK_SET) == offset, "the descriptor can be placed");

    const Mp4Fault fault = CheckMp4Structure(fd);
    fuzz::Require(CheckMp4Structure(fd) == fault, "the check says the same twice");
    fuzz::Require(::lseek(fd, 0, SEEK_CUR) == offset, "the check leaves the descriptor's offset alone");
    fuzz::Require(fuzz::FileBytes(fd) == input, "the check only reads");
    if (fault == Mp4Fault::Sound) {
        fuzz::Require(input.size() >= 16 && input.compare(4, 4, "ftyp") == 0, "a sound file starts with its type");
        fuzz::RequireTagLibAgrees(fd, input);
    }
    ::close(fd);
    return 0;
}
