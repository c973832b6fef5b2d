// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace library {

/// The tags of one song, UTF-8 as the service sent them; cover holds a picture file's bytes.
struct SongTags {
    std::string title;
    std::string artist;
    std::string cover;
    std::string comment;
};

enum class TagOutcome {
    Tagged,
    NotMp4, ///< not a whole, consistent MP4 file; left byte for byte as it was
    WriteFailed, ///< a write failed (disk full, read-only descriptor); the file may be changed
    Cancelled, ///< the cancel flag was set before or while tagging; the file may be changed
};

enum class CoverKind { None, Jpeg, Png };

/// The largest cover written into a tag. An avatar is a few hundred KiB; a tag of many MiB
/// would make every player that reads it slow, and the song file much larger than its audio.
inline constexpr std::size_t MaxCoverBytes = 8 * 1024 * 1024;

/// What kind of picture the bytes are, by their magic bytes: JPEG (FF D8 FF) or PNG (its
/// eight-byte signature). Anything else, the empty set included: None.
CoverKind SniffCover(std::string_view bytes);

/// Writes the song's tags into the MP4 file open for reading and writing on fd: title as
/// ©nam, artist as ©ART, comment as ©cmt, cover as covr (typed JPEG or PNG). Text passes
/// through CleanTagText; a text that comes out empty removes its item, as does a cover that is
/// neither JPEG nor PNG or larger than MaxCoverBytes. Earlier values of these items are
/// replaced, not added to; other items are kept. The descriptor's file offset is left alone.
///
/// A file that CheckMp4Structure turns down or TagLib cannot read as MP4 is not written at all
/// (NotMp4). A file of any size that is no MP4 costs a few small reads.
///
/// A file whose 'moov' stands before more than MoveMovieBeforeBytes of other boxes (the audio of
/// a long song) gets its 'moov' moved to the end and a 'free' box of the same size where it
/// stood, so that the tags need not move the audio. Beyond that, the file never grows by more
/// than the tags' bytes (MaxTagGrowthBytes past them): a write that would make it longer fails,
/// as does any write after a failed one, and the outcome is WriteFailed. cancel, when given, is
/// looked at before every read and write TagLib makes (a stop asked for by a signal handler
/// included): once it is set the work stops within one block and the outcome is Cancelled. Set
/// before the call, it leaves the file untouched.
TagOutcome WriteSongTags(int fd, const SongTags& tags, const std::atomic<bool>* cancel = nullptr);

/// How much may follow a 'moov' before tagging moves the 'moov' rather than all that follows.
inline constexpr std::uint64_t MoveMovieBeforeBytes = 16 * 1024 * 1024;

/// How much more than the bytes of the tag values themselves tagging may add to a file: the
/// boxes around the values, TagLib's padding (under 1 KiB), and the few bytes by which TagLib
/// may write the other items of an earlier tag back in its own form.
inline constexpr std::size_t MaxTagGrowthBytes = 64 * 1024;

/// The tags of a song as written by WriteSongTags.
struct SongTagsRead {
    std::string title;
    std::string artist;
    std::string comment;
    std::string cover;
    CoverKind coverKind = CoverKind::None;
};

/// Reads the items WriteSongTags writes from the MP4 file on fd (missing items: empty). Returns
/// nullopt for a file WriteSongTags would call NotMp4. Only reads.
std::optional<SongTagsRead> ReadSongTags(int fd);

} // namespace library
