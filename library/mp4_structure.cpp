// SPDX-License-Identifier: MIT
#include "library/mp4_structure.h"

#include "library/file_bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace library {
namespace {

/// A song has a handful of top-level boxes and a few dozen inside its 'moov' (more with many
/// tags); a file of tens of thousands of tiny boxes is made to keep a reader busy.
constexpr int MaxBoxes = 4096;
/// moov/trak/mdia/minf/stbl/stsd is the deepest path of a song's boxes; tags sit at
/// moov/udta/meta/ilst/item/data.
constexpr int MaxDepth = 12;
/// TagLib reads the sample tables and the tags of 'moov' into memory. The tables of a ten-hour
/// recording take a few MiB; anything far beyond is not a song.
constexpr std::uint64_t MaxMovieBytes = 64 * 1024 * 1024;

constexpr std::uint64_t BoxHeaderBytes = 8;
constexpr std::uint64_t LargeBoxHeaderBytes = 16;

/// Boxes whose payload is a list of boxes, as TagLib walks them: the offset is where the list
/// starts inside the payload ('meta' and 'stsd' have a version/flags word, 'stsd' a count).
struct Container {
    std::string_view type;
    std::uint64_t listOffset;
};
constexpr std::array<Container, 11> Containers { {
    { "moov", 0 },
    { "udta", 0 },
    { "mdia", 0 },
    { "meta", 4 },
    { "ilst", 0 },
    { "stbl", 0 },
    { "minf", 0 },
    { "moof", 0 },
    { "traf", 0 },
    { "trak", 0 },
    { "stsd", 8 },
} };

const Container* FindContainer(std::string_view type)
{
    for (const Container& container : Containers) {
        if (container.type == type)
            return &container;
    }
    return nullptr;
}

/// TagLib takes a box whose type has a byte outside printable ASCII (but for the copyright
/// sign that starts many tag item names) for the end of what it can read.
bool IsBoxType(std::string_view type)
{
    for (const char c : type) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7E) && byte != 0xA9)
            return false;
    }
    return true;
}

/// The first child types by which TagLib recognises a 'meta' written without its version word
/// (it looks at the type field of the eight bytes after the header).
constexpr std::array<std::string_view, 5> BareMetaChildren { "hdlr", "ilst", "mhdr", "ctry", "lang" };

/// Where a list of boxes sits in the tree.
struct Place {
    std::string_view parent; ///< the type of the box that holds the list; empty: the top level
    bool inTags = false; ///< inside the boxes that hold the tags (udta, meta, ilst), which TagLib rewrites
    bool inItems = false; ///< inside 'ilst': tag items and their values, never lists of boxes for TagLib
};

class Walker {
public:
    Walker(int fd, std::uint64_t fileSize)
        : fd(fd)
        , fileSize(fileSize)
    {
    }

    /// Checks the boxes that fill [begin, end), the payload of the box described by place.
    Mp4Fault Walk(std::uint64_t begin, std::uint64_t end, int depth, const Place& place)
    {
        const std::string_view parent = place.parent;
        const bool topLevel = parent.empty();
        const bool inIlst = parent == "ilst";
        if (depth > MaxDepth)
            return Mp4Fault::TooDeep;
        std::uint64_t at = begin;
        while (at < end) {
            if (++boxes > MaxBoxes)
                return Mp4Fault::TooManyBoxes;
            if (end - at < BoxHeaderBytes)
                return Mp4Fault::BoxOutsideParent;
            unsigned char header[LargeBoxHeaderBytes];
            if (!Read(at, header, BoxHeaderBytes))
                return Mp4Fault::Unreadable;
            std::uint64_t size = BigEndian(header, 4);
            const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
            if (topLevel && at == begin && type != "ftyp")
                return Mp4Fault::NoFileType;
            if (!IsBoxType(type))
                return Mp4Fault::BadBoxType;
            if (place.inItems && FindContainer(type) != nullptr)
                return Mp4Fault::ListBoxInTags;
            std::uint64_t headerBytes = BoxHeaderBytes;
            if (size == 1) {
                // TagLib rewrites the sizes of the movie and the boxes in it, and reads the chunk
                // tables in it, as if their headers were eight bytes long.
                if (!topLevel || type == "moov")
                    return Mp4Fault::LargeSizeInside;
                if (end - at < LargeBoxHeaderBytes)
                    return Mp4Fault::BoxOutsideParent;
                if (!Read(at + BoxHeaderBytes, header + BoxHeaderBytes, BoxHeaderBytes))
                    return Mp4Fault::Unreadable;
                size = BigEndian(header + BoxHeaderBytes, 8);
                headerBytes = LargeBoxHeaderBytes;
            } else if (size == 0) {
                // "Up to the end of the file": only sound for the media data at the top.
                if (!topLevel || type != "mdat")
                    return Mp4Fault::BadBoxSize;
                size = end - at;
            }
            if (size < headerBytes)
                return Mp4Fault::BadBoxSize;
            if (size > end - at)
                return Mp4Fault::BoxOutsideParent;
            if (topLevel && type == "moov") {
                ++movies;
                if (size > MaxMovieBytes)
                    return Mp4Fault::MovieTooLarge;
            }
            if (topLevel && type == "mdat")
                ++mediaData;
            if (type == "stco" || type == "co64" || type == "tfhd") {
                // TagLib rewrites every such box it finds when the tags grow, wherever it sits.
                // One that is not where its kind belongs can sit exactly where the new tags go
                // in (TagLib then reads its count out of the new bytes) or inside the old tags
                // that are replaced; either way TagLib writes through bytes it no longer owns.
                const std::string_view home = type == "tfhd" ? "traf" : "stbl";
                if (place.inTags || parent != home)
                    return Mp4Fault::BadChunkTable;
                if (!OffsetTableFits(type, at + headerBytes, size - headerBytes))
                    return tableFault;
            }
            const Place inside { type, place.inTags || type == "udta" || type == "meta" || type == "ilst",
                place.inItems || type == "ilst" };
            const Container* container = FindContainer(type);
            if (inIlst) {
                // An item: TagLib reads its values as boxes of their own, so they must fill it.
                const Mp4Fault fault = Walk(at + headerBytes, at + size, depth + 1, inside);
                if (fault != Mp4Fault::Sound)
                    return fault;
            } else if (container != nullptr) {
                if (size - headerBytes < container->listOffset)
                    return Mp4Fault::BoxOutsideParent;
                if (type == "meta") {
                    bool bare = false;
                    if (!IsBareMeta(at + headerBytes, bare))
                        return Mp4Fault::Unreadable;
                    if (bare)
                        return Mp4Fault::MetaWithoutVersion;
                }
                const Mp4Fault fault = Walk(at + headerBytes + container->listOffset, at + size, depth + 1, inside);
                if (fault != Mp4Fault::Sound)
                    return fault;
            }
            at += size;
        }
        return Mp4Fault::Sound;
    }

    int movies = 0;
    int mediaData = 0;
    Mp4Fault tableFault = Mp4Fault::Sound;

private:
    /// Whether TagLib takes the 'meta' whose payload starts at payloadAt for one without a
    /// version word. It looks at the eight bytes there whatever the box's size, so this does too.
    bool IsBareMeta(std::uint64_t payloadAt, bool& bare)
    {
        constexpr std::uint64_t PeekBytes = 8;
        bare = false;
        if (fileSize - payloadAt < PeekBytes)
            return true;
        unsigned char peek[PeekBytes];
        if (!Read(payloadAt, peek, PeekBytes))
            return false;
        const std::string_view childType(reinterpret_cast<const char*>(peek + 4), 4);
        for (const std::string_view name : BareMetaChildren)
            bare = bare || childType == name;
        return true;
    }

    /// Whether a box that holds offsets into the file has room for as many as it claims (TagLib
    /// rewrites every one the count names, also past the box's end, when the boxes before the
    /// audio grow) and each of them points into the file. On failure tableFault says why.
    bool OffsetTableFits(std::string_view type, std::uint64_t payloadAt, std::uint64_t payloadBytes)
    {
        constexpr std::uint64_t VersionFlagsBytes = 4;
        constexpr std::uint64_t CountBytes = 4;
        constexpr std::uint32_t BaseDataOffsetPresent = 0x1;
        constexpr std::uint64_t BaseDataOffsetBytes = 8;
        unsigned char head[VersionFlagsBytes + CountBytes];
        if (payloadBytes < sizeof head) {
            tableFault = Mp4Fault::BadChunkTable;
            return false;
        }
        if (!Read(payloadAt, head, sizeof head)) {
            tableFault = Mp4Fault::Unreadable;
            return false;
        }
        const std::uint64_t rest = payloadBytes - sizeof head;
        const std::uint64_t entriesAt = payloadAt + sizeof head;
        if (type == "tfhd") {
            const auto flags = static_cast<std::uint32_t>(BigEndian(head + 1, 3));
            if ((flags & BaseDataOffsetPresent) == 0)
                return true;
            if (rest < BaseDataOffsetBytes) {
                tableFault = Mp4Fault::BadChunkTable;
                return false;
            }
            return OffsetsInFile(entriesAt, 1, BaseDataOffsetBytes);
        }
        const std::uint64_t entryBytes = type == "co64" ? 8 : 4;
        const std::uint64_t count = BigEndian(head + VersionFlagsBytes, 4);
        if (count > rest / entryBytes) {
            tableFault = Mp4Fault::BadChunkTable;
            return false;
        }
        return OffsetsInFile(entriesAt, count, entryBytes);
    }

    /// Whether the count offsets of entryBytes each, from at on, all point into the file. The
    /// table lies inside a movie box of bounded size, so reading it whole is bounded too.
    bool OffsetsInFile(std::uint64_t at, std::uint64_t count, std::uint64_t entryBytes)
    {
        constexpr std::uint64_t EntriesPerRead = 8192;
        std::vector<unsigned char> block(EntriesPerRead * 8);
        while (count > 0) {
            const std::uint64_t entries = std::min(count, EntriesPerRead);
            if (!Read(at, block.data(), entries * entryBytes)) {
                tableFault = Mp4Fault::Unreadable;
                return false;
            }
            for (std::uint64_t i = 0; i < entries; ++i) {
                if (BigEndian(block.data() + i * entryBytes, static_cast<int>(entryBytes)) >= fileSize) {
                    tableFault = Mp4Fault::BadChunkTable;
                    return false;
                }
            }
            at += entries * entryBytes;
            count -= entries;
        }
        return true;
    }

    bool Read(std::uint64_t at, unsigned char* into, std::uint64_t count)
    {
        // Box headers are a few bytes each: they come out of one read of the bytes around them.
        if (count <= ReadWindowBytes) {
            if (at < windowAt || at + count > windowAt + window.size()) {
                const std::uint64_t want = std::min<std::uint64_t>(ReadWindowBytes, fileSize > at ? fileSize - at : 0);
                window.resize(static_cast<std::size_t>(std::max(want, count)));
                windowAt = at;
                if (!ReadAt(fd, at, window.data(), window.size())) {
                    window.clear();
                    // A file shorter than it said it was: read just what was asked.
                    return ReadAt(fd, at, into, static_cast<std::size_t>(count));
                }
            }
            std::memcpy(into, window.data() + (at - windowAt), static_cast<std::size_t>(count));
            return true;
        }
        return ReadAt(fd, at, into, static_cast<std::size_t>(count));
    }

    /// Bytes read at once for a small read.
    static constexpr std::uint64_t ReadWindowBytes = 64 * 1024;

    int fd;
    std::uint64_t fileSize;
    int boxes = 0;
    std::vector<unsigned char> window;
    std::uint64_t windowAt = 0;
};

} // namespace

Mp4Fault CheckMp4Structure(int fd)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0 || status.st_size < 0)
        return Mp4Fault::Unreadable;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < BoxHeaderBytes)
        return Mp4Fault::NoFileType;
    Walker walker(fd, size);
    const Mp4Fault fault = walker.Walk(0, size, 0, Place {});
    if (fault != Mp4Fault::Sound)
        return fault;
    if (walker.movies != 1)
        return Mp4Fault::MovieCount;
    if (walker.mediaData == 0)
        return Mp4Fault::NoMediaData;
    return Mp4Fault::Sound;
}

} // namespace library
