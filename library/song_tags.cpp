// SPDX-License-Identifier: MIT
#include "library/song_tags.h"

#include "library/fd_stream.h"
#include "library/file_bytes.h"
#include "library/mp4_structure.h"
#include "library/tag_text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4item.h>
#include <mp4tag.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tbytevector.h>
#include <tstring.h>
#include <tstringlist.h>
#include <unistd.h>
#include <utility>

namespace library {
namespace {

constexpr const char* TitleItem = "\251nam";
constexpr const char* ArtistItem = "\251ART";
constexpr const char* CommentItem = "\251cmt";
constexpr const char* CoverItem = "covr";

constexpr std::string_view JpegMagic = "\xFF\xD8\xFF";
constexpr std::string_view PngMagic = "\x89PNG\r\n\x1A\n";

/// The file on fd opened through TagLib, or null when it is no MP4 TagLib can read.
std::unique_ptr<TagLib::MP4::File> OpenMp4(FdStream& stream, int fd)
{
    if (CheckMp4Structure(fd) != Mp4Fault::Sound)
        return nullptr;
    // Audio properties are not needed to tag, and reading them costs a walk of the sample tables.
    auto file = std::make_unique<TagLib::MP4::File>(&stream, false);
    if (!file->isValid() || stream.Failed() || file->tag() == nullptr)
        return nullptr;
    return file;
}

/// Where the top-level 'moov' of a file that passed CheckMp4Structure stands, when it may move
/// to the end: nothing when it may not (a box that runs to the end of the file would take it
/// in) or the file cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> MovableMovie(int fd, std::uint64_t fileSize)
{
    std::optional<std::pair<std::uint64_t, std::uint64_t>> movie;
    for (std::uint64_t at = 0; at < fileSize;) {
        unsigned char header[16];
        if (fileSize - at < 8 || !ReadAt(fd, at, header, 8))
            return std::nullopt;
        std::uint64_t size = BigEndian(header, 4);
        if (size == 0)
            return std::nullopt;
        if (size == 1) {
            if (fileSize - at < 16 || !ReadAt(fd, at + 8, header + 8, 8))
                return std::nullopt;
            size = BigEndian(header + 8, 8);
        }
        if (size < 8 || size > fileSize - at)
            return std::nullopt;
        if (std::memcmp(header + 4, "moov", 4) == 0)
            movie = std::make_pair(at, size);
        at += size;
    }
    return movie;
}

enum class MovieMove { NotNeeded, Moved, Failed };

/// Tags grow the 'moov', and every byte after it moves to make room: for a song of a gigabyte
/// whose 'moov' comes first, that is the whole song read and written again. Where more than
/// MoveMovieBeforeBytes follow it, the 'moov' goes to the end of the file instead and the place
/// it leaves becomes a 'free' box of its size: the audio, and every chunk offset pointing into
/// it, stay where they are, and the tags then grow the file at its end. Players find a 'moov'
/// wherever it stands.
MovieMove MoveMovieToTheEnd(int fd, std::uint64_t fileSize)
{
    const auto movie = MovableMovie(fd, fileSize);
    if (!movie || fileSize - (movie->first + movie->second) <= MoveMovieBeforeBytes)
        return MovieMove::NotNeeded;
    // The structure check holds a 'moov' to MaxMovieBytes, and to a header of eight bytes.
    std::string bytes(static_cast<std::size_t>(movie->second), '\0');
    const bool moved = ReadAt(fd, movie->first, bytes.data(), bytes.size())
        && WriteAt(fd, fileSize, bytes.data(), bytes.size()) && WriteAt(fd, movie->first + 4, "free", 4);
    return moved ? MovieMove::Moved : MovieMove::Failed;
}

void SetText(TagLib::MP4::Tag& tag, const char* item, const std::string& clean)
{
    if (clean.empty()) {
        tag.removeItem(item);
        return;
    }
    tag.setItem(item, TagLib::StringList(TagLib::String(clean, TagLib::String::UTF8)));
}

std::string ItemText(const TagLib::MP4::Tag& tag, const char* item)
{
    if (!tag.contains(item))
        return {};
    const TagLib::StringList values = tag.item(item).toStringList();
    return values.isEmpty() ? std::string() : values.front().to8Bit(true);
}

} // namespace

CoverKind SniffCover(std::string_view bytes)
{
    if (bytes.starts_with(JpegMagic))
        return CoverKind::Jpeg;
    if (bytes.starts_with(PngMagic))
        return CoverKind::Png;
    return CoverKind::None;
}

TagOutcome WriteSongTags(int fd, const SongTags& tags, const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        return TagOutcome::Cancelled;
    struct stat before { };
    if (::fstat(fd, &before) != 0)
        return TagOutcome::NotMp4;
    const std::string title = CleanTagText(tags.title, MaxNameBytes);
    const std::string artist = CleanTagText(tags.artist, MaxNameBytes);
    const std::string comment = CleanTagText(tags.comment, MaxCommentBytes);
    const CoverKind kind = SniffCover(tags.cover);
    const bool withCover = kind != CoverKind::None && tags.cover.size() <= MaxCoverBytes;
    const std::size_t tagBytes
        = title.size() + artist.size() + comment.size() + (withCover ? tags.cover.size() : 0) + MaxTagGrowthBytes;

    std::optional<FdStream> stream(std::in_place, fd, cancel);
    std::unique_ptr<TagLib::MP4::File> file = OpenMp4(*stream, fd);
    if (stream->Cancelled())
        return TagOutcome::Cancelled;
    if (!file)
        return TagOutcome::NotMp4;
    if (stream->readOnly())
        return TagOutcome::WriteFailed;
    if (cancel != nullptr && cancel->load())
        return TagOutcome::Cancelled;
    const MovieMove moved = MoveMovieToTheEnd(fd, static_cast<std::uint64_t>(before.st_size));
    if (moved == MovieMove::Failed)
        return TagOutcome::WriteFailed;
    long long size = before.st_size;
    if (moved == MovieMove::Moved) {
        // TagLib reads the boxes once, as they stand: a 'moov' that moved is read again.
        file.reset();
        struct stat after { };
        if (::fstat(fd, &after) != 0)
            return TagOutcome::WriteFailed;
        size = after.st_size;
        stream.emplace(fd, cancel);
        file = OpenMp4(*stream, fd);
        if (stream->Cancelled())
            return TagOutcome::Cancelled;
        if (!file)
            return TagOutcome::WriteFailed;
    }
    // Whatever TagLib makes of a file, it cannot fill the disk with it.
    stream->LimitSize(size + static_cast<long long>(tagBytes));

    TagLib::MP4::Tag& tag = *file->tag();
    SetText(tag, TitleItem, title);
    SetText(tag, ArtistItem, artist);
    SetText(tag, CommentItem, comment);
    if (!withCover) {
        tag.removeItem(CoverItem);
    } else {
        const auto format = kind == CoverKind::Jpeg ? TagLib::MP4::CoverArt::JPEG : TagLib::MP4::CoverArt::PNG;
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(
            format, TagLib::ByteVector(tags.cover.data(), static_cast<unsigned int>(tags.cover.size()))));
        tag.setItem(CoverItem, covers);
    }

    const bool saved = file->save();
    if (stream->Cancelled())
        return TagOutcome::Cancelled;
    if (!saved || stream->Failed())
        return TagOutcome::WriteFailed;
    // TagLib rewrote sizes and offsets; a file that no longer holds together is not tagged.
    if (CheckMp4Structure(fd) != Mp4Fault::Sound)
        return TagOutcome::WriteFailed;
    return TagOutcome::Tagged;
}

std::optional<SongTagsRead> ReadSongTags(int fd)
{
    FdStream stream(fd);
    const std::unique_ptr<TagLib::MP4::File> file = OpenMp4(stream, fd);
    if (!file)
        return std::nullopt;
    const TagLib::MP4::Tag& tag = *file->tag();
    SongTagsRead read;
    read.title = ItemText(tag, TitleItem);
    read.artist = ItemText(tag, ArtistItem);
    read.comment = ItemText(tag, CommentItem);
    if (tag.contains(CoverItem)) {
        const TagLib::MP4::CoverArtList covers = tag.item(CoverItem).toCoverArtList();
        if (!covers.isEmpty()) {
            const TagLib::ByteVector data = covers.front().data();
            read.cover.assign(data.data(), data.size());
            switch (covers.front().format()) {
            case TagLib::MP4::CoverArt::JPEG:
                read.coverKind = CoverKind::Jpeg;
                break;
            case TagLib::MP4::CoverArt::PNG:
                read.coverKind = CoverKind::Png;
                break;
            default:
                read.coverKind = CoverKind::None;
                break;
            }
        }
    }
    return read;
}

} // namespace library
