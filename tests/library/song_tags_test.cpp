// SPDX-License-Identifier: MIT
#include "library/fd_stream.h"
#include "library/mp4_structure.h"
#include "library/song_tags.h"
#include "library/tag_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <mp4file.h>
#include <mp4tag.h>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <cstdlib>

namespace library {
namespace {

std::string ReadFixture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Audio(const std::string& name)
{
    return ReadFixture(std::string(AUDIO_TEST_DATA_DIR) + "/" + name);
}
std::string Picture(const std::string& name)
{
    return ReadFixture(std::string(IMAGE_TEST_DATA_DIR) + "/" + name);
}

/// A song file in memory, as the download holds it: a descriptor without a name.
class SongFile {
public:
    explicit SongFile(const std::string& bytes)
        : fd(::memfd_create("song", MFD_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    ~SongFile() { ::close(fd); }
    SongFile(const SongFile&) = delete;
    SongFile& operator=(const SongFile&) = delete;

    std::string Bytes() const { return BytesOf(fd); }
    static std::string BytesOf(int fd)
    {
        struct stat status { };
        EXPECT_EQ(::fstat(fd, &status), 0);
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

    const int fd;
};

// An MP4 reader of its own, independent of the library's, to look at what TagLib wrote.

std::uint64_t Be(const std::string& bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

struct Box {
    std::size_t at = 0; ///< where its header starts
    std::size_t size = 0;
    std::size_t payload = 0; ///< where its payload starts
    bool found = false;
};

/// The first box at the path ("moov/trak/mdia"), walking list boxes the way players do.
Box FindBox(const std::string& bytes, const std::string& path)
{
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    Box box;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string type = path.substr(from, slash - from);
        box = Box();
        for (std::size_t at = begin; at + 8 <= end;) {
            std::size_t size = Be(bytes, at, 4);
            std::size_t header = 8;
            if (size == 1) {
                size = Be(bytes, at + 8, 8);
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            if (size < header || at + size > end)
                return Box();
            if (bytes.compare(at + 4, 4, type) == 0) {
                box = Box { at, size, at + header, true };
                break;
            }
            at += size;
        }
        if (!box.found)
            return box;
        begin = box.payload + (type == "meta" ? 4 : 0) + (type == "stsd" ? 8 : 0);
        end = box.at + box.size;
        from = slash + 1;
    }
    return box;
}

/// The bytes of every chunk of audio, as the sample table (stsc, stsz, stco or co64) locates them.
std::vector<std::string> AudioChunks(const std::string& bytes)
{
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    const Box stsz = FindBox(bytes, stbl + "stsz");
    const Box stsc = FindBox(bytes, stbl + "stsc");
    Box offsets = FindBox(bytes, stbl + "stco");
    const bool large = !offsets.found;
    if (large)
        offsets = FindBox(bytes, stbl + "co64");
    EXPECT_TRUE(stsz.found && stsc.found && offsets.found);
    if (!stsz.found || !stsc.found || !offsets.found)
        return {};
    const std::size_t fixedSize = Be(bytes, stsz.payload + 4, 4);
    const std::size_t sampleCount = Be(bytes, stsz.payload + 8, 4);
    const std::size_t chunkCount = Be(bytes, offsets.payload + 4, 4);
    const std::size_t runs = Be(bytes, stsc.payload + 4, 4);
    std::vector<std::string> chunks;
    std::size_t sample = 0;
    for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
        std::size_t perChunk = 0;
        for (std::size_t run = 0; run < runs; ++run) {
            if (Be(bytes, stsc.payload + 8 + run * 12, 4) <= chunk + 1)
                perChunk = Be(bytes, stsc.payload + 8 + run * 12 + 4, 4);
        }
        std::size_t length = 0;
        for (std::size_t i = 0; i < perChunk && sample < sampleCount; ++i, ++sample)
            length += fixedSize != 0 ? fixedSize : Be(bytes, stsz.payload + 12 + sample * 4, 4);
        const std::size_t at
            = large ? Be(bytes, offsets.payload + 8 + chunk * 8, 8) : Be(bytes, offsets.payload + 8 + chunk * 4, 4);
        EXPECT_LE(at + length, bytes.size());
        chunks.push_back(at + length <= bytes.size() ? bytes.substr(at, length) : std::string());
    }
    EXPECT_EQ(sample, sampleCount);
    return chunks;
}

std::string MediaData(const std::string& bytes)
{
    const Box mdat = FindBox(bytes, "mdat");
    return mdat.found ? bytes.substr(mdat.payload, mdat.at + mdat.size - mdat.payload) : std::string();
}

std::size_t Occurrences(const std::string& bytes, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1))
        ++count;
    return count;
}

const char* const SongFixtures[] = { "silence_3s.m4a", "silence_3s_movie_last.m4a", "silence_1s_padded.m4a" };

struct CoverCase {
    const char* picture;
    CoverKind kind;
};

void PrintTo(const CoverCase& cover, std::ostream* out)
{
    *out << cover.picture;
}

class TagsOnSongs : public testing::TestWithParam<std::tuple<const char*, CoverCase>> { };

TEST_P(TagsOnSongs, ReadBackAsWrittenWithTheAudioWhereTheSampleTableSaysItIs)
{
    const auto& [fixture, coverCase] = GetParam();
    const std::string original = Audio(fixture);
    const std::vector<std::string> chunksBefore = AudioChunks(original);
    ASSERT_FALSE(chunksBefore.empty());
    SongTags tags { "晚风 (Live)", "小雨点", Picture(coverCase.picture), "https://songs.example.test/play?s=ab%2Bc" };

    SongFile song(original);
    ASSERT_EQ(WriteSongTags(song.fd, tags), TagOutcome::Tagged);

    const std::string tagged = song.Bytes();
    EXPECT_GT(tagged.size(), original.size() + tags.cover.size());
    EXPECT_EQ(CheckMp4Structure(song.fd), Mp4Fault::Sound);
    // The tags grew the movie box; where it comes before the audio, every chunk moved and its
    // offset must have moved with it.
    EXPECT_EQ(MediaData(tagged), MediaData(original));
    EXPECT_EQ(AudioChunks(tagged), chunksBefore);

    const std::optional<SongTagsRead> read = ReadSongTags(song.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, tags.title);
    EXPECT_EQ(read->artist, tags.artist);
    EXPECT_EQ(read->comment, tags.comment);
    EXPECT_TRUE(read->cover == tags.cover);
    EXPECT_EQ(read->coverKind, coverCase.kind);
}

INSTANTIATE_TEST_SUITE_P(FixturesAndCovers, TagsOnSongs,
    testing::Combine(testing::ValuesIn(SongFixtures),
        testing::Values(
            CoverCase { "quadrants_64.jpg", CoverKind::Jpeg }, CoverCase { "alpha_8x8.png", CoverKind::Png })));

TEST(SongTags, TaggingAgainReplacesTheItemsInsteadOfAddingToThem)
{
    SongFile song(Audio("silence_3s.m4a"));
    const SongTags first { "Title One", "Singer One", Picture("quadrants_64.jpg"), "https://songs.example.test/1" };
    ASSERT_EQ(WriteSongTags(song.fd, first), TagOutcome::Tagged);
    const std::string once = song.Bytes();
    ASSERT_EQ(WriteSongTags(song.fd, first), TagOutcome::Tagged);
    EXPECT_EQ(song.Bytes().size(), once.size());

    const SongTags second { "Title Two", "Singer Two", Picture("alpha_8x8.png"), "https://songs.example.test/2" };
    ASSERT_EQ(WriteSongTags(song.fd, second), TagOutcome::Tagged);
    const std::string twice = song.Bytes();
    for (const char* item : { "\251nam", "\251ART", "\251cmt", "covr" })
        EXPECT_EQ(Occurrences(twice, item), 1u) << item;
    EXPECT_EQ(Occurrences(twice, "Title One"), 0u);
    const std::optional<SongTagsRead> read = ReadSongTags(song.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, "Title Two");
    EXPECT_EQ(read->artist, "Singer Two");
    EXPECT_EQ(read->comment, "https://songs.example.test/2");
    EXPECT_EQ(read->coverKind, CoverKind::Png);
    EXPECT_EQ(AudioChunks(twice), AudioChunks(Audio("silence_3s.m4a")));

    // A later run without a cover or a comment takes the old ones away.
    ASSERT_EQ(WriteSongTags(song.fd, SongTags { "Title Two", "Singer Two", "", "" }), TagOutcome::Tagged);
    const std::optional<SongTagsRead> bare = ReadSongTags(song.fd);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->cover, "");
    EXPECT_EQ(bare->coverKind, CoverKind::None);
    EXPECT_EQ(bare->comment, "");
    EXPECT_EQ(Occurrences(song.Bytes(), "covr"), 0u);
}

struct TextCase {
    const char* name;
    std::string sent;
    std::string written; ///< empty: no item at all
};

void PrintTo(const TextCase& text, std::ostream* out)
{
    *out << text.name;
}

class HostileText : public testing::TestWithParam<TextCase> { };

// What a server sends as a title or a singer's name is not to be trusted; this is what ends
// up in the file.
TEST_P(HostileText, IsWrittenAsDefined)
{
    const TextCase& text = GetParam();
    SongFile song(Audio("silence_3s.m4a"));
    ASSERT_EQ(WriteSongTags(song.fd, SongTags { text.sent, text.sent, "", text.sent }), TagOutcome::Tagged);
    const std::optional<SongTagsRead> read = ReadSongTags(song.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, text.written);
    EXPECT_EQ(read->artist, text.written);
    if (text.sent.size() <= MaxNameBytes) {
        EXPECT_EQ(read->comment, text.written);
    }
    EXPECT_EQ(Occurrences(song.Bytes(), "\251nam"), text.written.empty() ? 0u : 1u);
    EXPECT_EQ(CleanTagText(text.sent, MaxNameBytes), text.written);
}

const std::string Song = "\xE6\xAD\x8C"; // 歌
const std::string Bad = "\xEF\xBF\xBD"; // U+FFFD
std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileText,
    testing::Values(TextCase { "Plain", "Song of " + Song, "Song of " + Song }, TextCase { "Empty", "", "" },
        TextCase { "OutsideTheBasicPlane", "\xF0\x9F\x8E\xA4 mic", "\xF0\x9F\x8E\xA4 mic" },
        TextCase { "StrayByte",
            "A\xFF"
            "B",
            "A" + Bad + "B" },
        TextCase { "StrayContinuation",
            "A\x80"
            "B",
            "A" + Bad + "B" },
        TextCase { "CutAtTheEnd", Song + "\xE6\xAD", Song + Bad },
        TextCase { "CutInTheMiddle", "\xE6\xAD" + Song, Bad + Song }, TextCase { "Overlong", "\xC0\xAF", Bad + Bad },
        TextCase { "Surrogate", "\xED\xA0\x80", Bad + Bad + Bad },
        TextCase { "PastTheLastCodePoint", "\xF4\x90\x80\x80", Bad + Bad + Bad + Bad },
        TextCase { "Latin1", "caf\xE9", "caf" + Bad }, TextCase { "NulInside", std::string("a\0b", 3), "ab" },
        TextCase { "OnlyNuls", std::string("\0\0", 2), "" },
        TextCase { "C0Controls", "a\tb\nc\rd\x1B[1me\x7F", "abcd[1me" },
        // U+0085 and U+009F are C1 controls; U+00A0 (no-break space) right after them is text.
        TextCase { "C1Controls", "a\xC2\x85" "b\xC2\x9F" "c\xC2\xA0", "abc\xC2\xA0" },
        TextCase { "DirectionOverrides",
            "abc\xE2\x80\xAE" "def\xE2\x80\xAA" "g\xE2\x80\xAB" "h\xE2\x80\xAC" "i\xE2\x80\xAD", "abcdefghi" },
        TextCase { "DirectionIsolates", "\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", "abc" },
        TextCase { "DirectionMarks", "a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d", "abcd" },
        // Their neighbours are text: zero width joiner, narrow no-break space, U+206A, the Arabic
        // semicolon.
        TextCase { "NeighboursOfTheDirectionCharacters", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA\xD8\x9B",
            "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA\xD8\x9B" },
        // Singer emoji (woman, zero width joiner, microphone), Arabic and Hebrew, kept as sent.
        TextCase { "ScriptsAndEmojiSequences",
            Song + " \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8E\xA4 \xD8\xBA\xD9\x86\xD8\xA7\xD8\xA1 \xD7\xA9\xD7\x99\xD7\xA8",
            Song + " \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8E\xA4 \xD8\xBA\xD9\x86\xD8\xA7\xD8\xA1 \xD7\xA9\xD7\x99\xD7\xA8" },
        TextCase { "OnlyHiddenCharacters", "\xE2\x80\xAE\x01\x7F\xC2\x80\xE2\x81\xA9", "" },
        TextCase { "HiddenCharactersTakeNoRoom", Repeat("\x1B", 5000) + std::string(2000, 'x'),
            std::string(MaxNameBytes, 'x') },
        // 341 characters of three bytes fill 1023 of the 1024 bytes; the next would not fit.
        TextCase { "VeryLong", Repeat(Song, 5000), Repeat(Song, MaxNameBytes / 3) },
        TextCase { "VeryLongAscii", std::string(100000, 'x'), std::string(MaxNameBytes, 'x') }),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(SongTags, ALongAddressIsCutAtItsOwnLimit)
{
    SongFile song(Audio("silence_3s.m4a"));
    const std::string address = "https://songs.example.test/play?s=" + std::string(20000, 'a');
    ASSERT_EQ(WriteSongTags(song.fd, SongTags { "t", "a", "", address }), TagOutcome::Tagged);
    const std::optional<SongTagsRead> read = ReadSongTags(song.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->comment.size(), MaxCommentBytes);
    EXPECT_TRUE(read->comment == address.substr(0, MaxCommentBytes));
}

struct NoCoverCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const NoCoverCase& cover, std::ostream* out)
{
    *out << cover.name;
}

class NotACover : public testing::TestWithParam<NoCoverCase> { };

TEST_P(NotACover, LeavesTheSongWithoutCover)
{
    SongFile song(Audio("silence_3s.m4a"));
    ASSERT_EQ(WriteSongTags(song.fd, SongTags { "t", "a", GetParam().bytes, "" }), TagOutcome::Tagged);
    const std::optional<SongTagsRead> read = ReadSongTags(song.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->coverKind, CoverKind::None);
    EXPECT_EQ(read->cover, "");
    EXPECT_EQ(Occurrences(song.Bytes(), "covr"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pictures, NotACover,
    testing::Values(NoCoverCase { "Empty", "" }, NoCoverCase { "Gif", "GIF89a\x01\x00\x01\x00" },
        NoCoverCase { "Html", "<html>avatar not found</html>" }, NoCoverCase { "HalfAJpegMagic", "\xFF\xD8" },
        NoCoverCase { "PngMagicWithoutItsEnd", "\x89PNG\r\n" },
        NoCoverCase { "JpegLargerThanTheLimit", "\xFF\xD8\xFF" + std::string(MaxCoverBytes, '\0') }),
    [](const testing::TestParamInfo<NoCoverCase>& info) { return info.param.name; });

TEST(SongTags, SniffCoverGoesByTheMagicBytes)
{
    EXPECT_EQ(SniffCover(Picture("quadrants_64.jpg")), CoverKind::Jpeg);
    EXPECT_EQ(SniffCover(Picture("quadrants_64_progressive.jpg")), CoverKind::Jpeg);
    EXPECT_EQ(SniffCover(Picture("alpha_8x8.png")), CoverKind::Png);
    EXPECT_EQ(SniffCover(Picture("quadrants_16x16.gif")), CoverKind::None);
    EXPECT_EQ(SniffCover(""), CoverKind::None);
}

/// Writes a 32-bit big-endian value over four bytes of a file image.
void PutBe32(std::string& bytes, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}

std::string Tagged(const std::string& original)
{
    SongFile song(original);
    EXPECT_EQ(
        WriteSongTags(song.fd, SongTags { "Title", "Singer", Picture("alpha_8x8.png"), "c" }), TagOutcome::Tagged);
    return song.Bytes();
}

struct BrokenCase {
    const char* name;
    std::function<std::string()> make;
    Mp4Fault fault;
};

void PrintTo(const BrokenCase& broken, std::ostream* out)
{
    *out << broken.name;
}

class BrokenFile : public testing::TestWithParam<BrokenCase> { };

TEST_P(BrokenFile, IsLeftByteForByteAsItWas)
{
    const BrokenCase& broken = GetParam();
    const std::string bytes = broken.make();
    SongFile song(bytes);
    EXPECT_EQ(CheckMp4Structure(song.fd), broken.fault);
    EXPECT_EQ(
        WriteSongTags(song.fd, SongTags { "Title", "Singer", Picture("quadrants_64.jpg"), "c" }), TagOutcome::NotMp4);
    EXPECT_TRUE(song.Bytes() == bytes);
    EXPECT_FALSE(ReadSongTags(song.fd).has_value());
}

std::string Song3s()
{
    return Audio("silence_3s.m4a");
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenFile,
    testing::Values(BrokenCase { "Empty", [] { return std::string(); }, Mp4Fault::NoFileType },
        BrokenCase { "ShorterThanABoxHeader", [] { return Song3s().substr(0, 7); }, Mp4Fault::NoFileType },
        BrokenCase { "HtmlErrorPage", [] { return std::string("<html><body>404 not found</body></html>"); },
            Mp4Fault::NoFileType },
        BrokenCase { "Picture", [] { return Picture("quadrants_64.jpg"); }, Mp4Fault::NoFileType },
        BrokenCase {
            "CutInTheAudio", [] { return Song3s().substr(0, Song3s().size() - 10); }, Mp4Fault::BoxOutsideParent },
        BrokenCase { "CutInTheMovieBox",
            [] {
                const std::string song = Song3s();
                return song.substr(0, FindBox(song, "moov").at + 200);
            },
            Mp4Fault::BoxOutsideParent },
        BrokenCase { "CutInTheMovieBoxOfAMovieLastFile",
            [] {
                const std::string song = Audio("silence_3s_movie_last.m4a");
                return song.substr(0, FindBox(song, "moov").at + 100);
            },
            Mp4Fault::BoxOutsideParent },
        BrokenCase { "AudioSizeLargerThanTheFile",
            [] {
                std::string song = Song3s();
                const Box mdat = FindBox(song, "mdat");
                PutBe32(song, mdat.at, mdat.size + 1000);
                return song;
            },
            Mp4Fault::BoxOutsideParent },
        BrokenCase { "TrackLargerThanItsMovie",
            [] {
                std::string song = Song3s();
                const Box trak = FindBox(song, "moov/trak");
                PutBe32(song, trak.at, trak.size + 8);
                return song;
            },
            Mp4Fault::BoxOutsideParent },
        BrokenCase { "SampleTableSmallerThanItsHeader",
            [] {
                std::string song = Song3s();
                PutBe32(song, FindBox(song, "moov/trak/mdia/minf/stbl").at, 4);
                return song;
            },
            Mp4Fault::BadBoxSize },
        BrokenCase { "BoxOfSizeZeroInsideTheMovie",
            [] {
                std::string song = Song3s();
                PutBe32(song, FindBox(song, "moov/trak/mdia/minf/stbl/stco").at, 0);
                return song;
            },
            Mp4Fault::BadBoxSize },
        // TagLib rewrites as many chunk offsets as the table's count claims, past the table's
        // end: over the boxes after it, and on for gigabytes with a count of a billion.
        BrokenCase { "ChunkCountPastItsTable",
            [] {
                std::string song = Song3s();
                PutBe32(song, FindBox(song, "moov/trak/mdia/minf/stbl/stco").payload + 4, 200);
                return song;
            },
            Mp4Fault::BadChunkTable },
        BrokenCase { "ChunkCountOfABillion",
            [] {
                std::string song = Song3s();
                PutBe32(song, FindBox(song, "moov/trak/mdia/minf/stbl/stco").payload + 4, 1u << 30);
                return song;
            },
            Mp4Fault::BadChunkTable },
        // The new tags go in right after the movie box's header. TagLib does not move a table
        // that starts exactly there, and reads its count out of the new tags.
        BrokenCase { "ChunkTableFirstInTheMovie",
            [] {
                std::string song = Song3s();
                song.replace(FindBox(song, "moov/mvhd").at + 4, 4, "co64");
                return song;
            },
            Mp4Fault::BadChunkTable },
        // TagLib would rewrite it as a table after the tags around it were replaced.
        BrokenCase { "ChunkTableAmongTheTags",
            [] {
                std::string song = Tagged(Song3s());
                song.replace(FindBox(song, "moov/udta/meta/ilst/\251nam").at + 4, 4, "stco");
                return song;
            },
            Mp4Fault::BadChunkTable },
        BrokenCase { "FragmentHeaderWithoutRoomForItsOffset",
            [] {
                // moof/traf/tfhd whose flags say a base data offset follows, in a box too short for it.
                const std::string tfhd("\x00\x00\x00\x10tfhd\x00\x00\x00\x01\x00\x00\x00\x01", 16);
                const std::string traf = std::string("\x00\x00\x00\x18traf", 8) + tfhd;
                return Song3s() + std::string("\x00\x00\x00\x20moof", 8) + traf;
            },
            Mp4Fault::BadChunkTable },
        BrokenCase {
            "NoFileTypeBox", [] { return Song3s().substr(FindBox(Song3s(), "moov").at); }, Mp4Fault::NoFileType },
        BrokenCase { "NoMovieBox",
            [] {
                std::string song = Song3s();
                const Box moov = FindBox(song, "moov");
                return song.erase(moov.at, moov.size);
            },
            Mp4Fault::MovieCount },
        BrokenCase { "TwoMovieBoxes",
            [] {
                const std::string song = Song3s();
                const Box moov = FindBox(song, "moov");
                return song + song.substr(moov.at, moov.size);
            },
            Mp4Fault::MovieCount },
        BrokenCase { "NoAudioBox",
            [] {
                // The audio box is only renamed, so that the chunk offsets still point into the file.
                std::string song = Song3s();
                return song.replace(FindBox(song, "mdat").at + 4, 4, "free");
            },
            Mp4Fault::NoMediaData },
        BrokenCase { "GarbageAfterTheAudio", [] { return Song3s() + "\x01\x02\x03\x04garbage garbage"; },
            Mp4Fault::BoxOutsideParent },
        BrokenCase { "TagValueReachingPastItsItem",
            [] {
                std::string song = Tagged(Song3s());
                const Box title = FindBox(song, "moov/udta/meta/ilst/\251nam");
                const Box data = FindBox(song, "moov/udta/meta/ilst/\251nam/data");
                EXPECT_TRUE(title.found && data.found);
                PutBe32(song, data.at, data.size + 40);
                return song;
            },
            Mp4Fault::BoxOutsideParent },
        BrokenCase { "TagListReachingPastItsMeta",
            [] {
                std::string song = Tagged(Song3s());
                const Box ilst = FindBox(song, "moov/udta/meta/ilst");
                EXPECT_TRUE(ilst.found);
                PutBe32(song, ilst.at, ilst.size + 8);
                return song;
            },
            Mp4Fault::BoxOutsideParent }),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

// Small songs built box by box, so that each hostile tree differs from a sound one in exactly
// the part under test.

std::string Be32Bytes(std::uint64_t value)
{
    std::string bytes(4, '\0');
    PutBe32(bytes, 0, value);
    return bytes;
}

std::string Be64Bytes(std::uint64_t value)
{
    return Be32Bytes(value >> 32) + Be32Bytes(value & 0xFFFFFFFFu);
}

std::string MakeBox(const std::string& type, const std::string& payload)
{
    return Be32Bytes(8 + payload.size()) + type + payload;
}

/// A box whose size is written in the 64-bit form.
std::string LargeBox(const std::string& type, const std::string& payload)
{
    return Be32Bytes(1) + type + Be64Bytes(16 + payload.size()) + payload;
}

std::string TextItem(const std::string& name, const std::string& text)
{
    return MakeBox(name, MakeBox("data", Be32Bytes(1) + Be32Bytes(0) + text));
}

/// The audio: two chunks of 32 bytes, each byte different from its neighbours.
const std::string TreeAudio = [] {
    std::string audio;
    for (int i = 0; i < 64; ++i)
        audio += static_cast<char>(0x40 + i);
    return audio;
}();
constexpr std::size_t TreeChunkBytes = 32;

struct Tree {
    std::string items = TextItem("\251nam", "Old title"); ///< the payload of 'ilst'
    bool withTags = true; ///< a moov/udta/meta/ilst at all
    std::string metaVersion = Be32Bytes(0);
    std::string chunkTable = "stco"; ///< or co64
    bool largeChunkTable = false;
    std::uint64_t offsetShift = 0; ///< added to every chunk offset
    std::string inSampleTable; ///< boxes after the chunk table
    std::string inMovie; ///< boxes at the end of the movie
    bool largeMovie = false;
    bool largeAudio = false;
    bool audioToTheEnd = false;
    std::string afterAudio;
};

std::string Build(const Tree& tree)
{
    const auto movie = [&](std::uint64_t audioAt) {
        std::string offsets;
        for (std::uint64_t chunk = 0; chunk < 2; ++chunk) {
            const std::uint64_t at = audioAt + chunk * TreeChunkBytes + tree.offsetShift;
            offsets += tree.chunkTable == "co64" ? Be64Bytes(at) : Be32Bytes(at);
        }
        const std::string table = Be32Bytes(0) + Be32Bytes(2) + offsets;
        const std::string stsd = MakeBox("stsd", Be32Bytes(0) + Be32Bytes(1) + MakeBox("mp4a", std::string(28, '\0')));
        const std::string stbl = MakeBox("stbl",
            stsd + (tree.largeChunkTable ? LargeBox(tree.chunkTable, table) : MakeBox(tree.chunkTable, table))
                + tree.inSampleTable);
        const std::string trak
            = MakeBox("trak", MakeBox("tkhd", std::string(84, '\0')) + MakeBox("mdia", MakeBox("minf", stbl)));
        const std::string hdlr
            = MakeBox("hdlr", Be32Bytes(0) + Be32Bytes(0) + "mdirappl" + std::string(9, '\0'));
        const std::string udta = tree.withTags
            ? MakeBox("udta", MakeBox("meta", tree.metaVersion + hdlr + MakeBox("ilst", tree.items)))
            : std::string();
        const std::string payload = MakeBox("mvhd", std::string(100, '\0')) + trak + udta + tree.inMovie;
        return tree.largeMovie ? LargeBox("moov", payload) : MakeBox("moov", payload);
    };
    const std::string ftyp = MakeBox("ftyp", "M4A " + Be32Bytes(0) + "M4A isom");
    const std::uint64_t audioAt = ftyp.size() + movie(0).size() + (tree.largeAudio ? 16 : 8);
    std::string mdat;
    if (tree.largeAudio)
        mdat = LargeBox("mdat", TreeAudio);
    else if (tree.audioToTheEnd)
        mdat = Be32Bytes(0) + "mdat" + TreeAudio;
    else
        mdat = MakeBox("mdat", TreeAudio);
    return ftyp + movie(audioAt) + mdat + tree.afterAudio;
}

std::string BuildWith(const std::function<void(Tree&)>& change)
{
    Tree tree;
    change(tree);
    return Build(tree);
}

/// The bytes each chunk offset of a built tree points at.
std::vector<std::string> TreeChunks(const std::string& bytes)
{
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    Box table = FindBox(bytes, stbl + "stco");
    const bool large = !table.found;
    if (large)
        table = FindBox(bytes, stbl + "co64");
    EXPECT_TRUE(table.found);
    std::vector<std::string> chunks;
    for (std::size_t chunk = 0; table.found && chunk < Be(bytes, table.payload + 4, 4); ++chunk) {
        const std::size_t at
            = large ? Be(bytes, table.payload + 8 + chunk * 8, 8) : Be(bytes, table.payload + 8 + chunk * 4, 4);
        chunks.push_back(at + TreeChunkBytes <= bytes.size() ? bytes.substr(at, TreeChunkBytes) : std::string());
    }
    return chunks;
}

struct TreeCase {
    const char* name;
    std::function<std::string()> make;
    Mp4Fault fault;
};

void PrintTo(const TreeCase& tree, std::ostream* out)
{
    *out << tree.name;
}

class SoundTree : public testing::TestWithParam<TreeCase> { };

// The trees the hostile ones below are made from: what they are refused for is the one change.
TEST_P(SoundTree, IsTaggedWithTheChunkOffsetsMovedAlong)
{
    const std::string original = GetParam().make();
    ASSERT_EQ(TreeChunks(original), (std::vector<std::string> { TreeAudio.substr(0, 32), TreeAudio.substr(32) }));
    SongFile song(original);
    EXPECT_EQ(CheckMp4Structure(song.fd), Mp4Fault::Sound);
    ASSERT_EQ(WriteSongTags(song.fd, SongTags { "New title", "Singer", Picture("alpha_8x8.png"), "c" }),
        TagOutcome::Tagged);
    EXPECT_GT(song.Bytes().size(), original.size());
    EXPECT_EQ(CheckMp4Structure(song.fd), Mp4Fault::Sound);
    EXPECT_EQ(TreeChunks(song.Bytes()), TreeChunks(original));
    const std::optional<SongTagsRead> read = ReadSongTags(song.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, "New title");
}

INSTANTIATE_TEST_SUITE_P(Trees, SoundTree,
    testing::Values(TreeCase { "WithTags", [] { return Build(Tree {}); }, Mp4Fault::Sound },
        TreeCase { "WithoutTags", [] { return BuildWith([](Tree& t) { t.withTags = false; }); }, Mp4Fault::Sound },
        TreeCase { "LargeChunkOffsets", [] { return BuildWith([](Tree& t) { t.chunkTable = "co64"; }); },
            Mp4Fault::Sound },
        TreeCase { "AudioWithA64BitSize", [] { return BuildWith([](Tree& t) { t.largeAudio = true; }); },
            Mp4Fault::Sound },
        TreeCase { "AudioToTheEndOfTheFile", [] { return BuildWith([](Tree& t) { t.audioToTheEnd = true; }); },
            Mp4Fault::Sound }),
    [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

/// The types of the file's top-level boxes, in order.
std::vector<std::string> TopLevelTypes(const std::string& bytes)
{
    std::vector<std::string> types;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint64_t size = Be(bytes, at, 4);
        if (size == 1)
            size = Be(bytes, at + 8, 8);
        // Size 0: the box runs to the end of the file.
        if (size != 0 && size < 8)
            break;
        types.push_back(bytes.substr(at + 4, 4));
        at = size == 0 ? bytes.size() : at + size;
    }
    return types;
}

/// A song with audio of the given length after its 'moov': the tree's audio, then a 'free' box.
std::string SongWithAfterMovie(std::uint64_t afterMovie)
{
    const std::uint64_t audioBox = MakeBox("mdat", TreeAudio).size();
    return BuildWith([&](Tree& t) { t.afterAudio = MakeBox("free", std::string(afterMovie - audioBox - 8, 'f')); });
}

struct MovieMoveCase {
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> taggedLayout;
    bool movieMoved;
};

class LongSong : public testing::TestWithParam<MovieMoveCase> { };

// Tags grow the 'moov'; before a long stretch of audio it goes to the end of the file instead of
// moving the audio, which stays where it was, its chunk offsets unchanged. Behind audio that runs
// to the end of the file it would become part of the audio, so it stays.
TEST_P(LongSong, KeepsItsAudioInPlaceWhenTheMovieWouldMoveMuchOfIt)
{
    const MovieMoveCase& song = GetParam();
    const std::string original = song.make();
    const Box movie = FindBox(original, "moov");
    SongFile file(original);
    const SongTags tags { "Long song", "Singer", Picture("alpha_8x8.png"), "c" };
    ASSERT_EQ(WriteSongTags(file.fd, tags), TagOutcome::Tagged);

    const std::string tagged = file.Bytes();
    EXPECT_EQ(TopLevelTypes(tagged), song.taggedLayout);
    EXPECT_EQ(CheckMp4Structure(file.fd), Mp4Fault::Sound);
    EXPECT_EQ(TreeChunks(tagged), TreeChunks(original));
    EXPECT_EQ(FindBox(tagged, "mdat").at == FindBox(original, "mdat").at, song.movieMoved);
    EXPECT_LE(tagged.size(),
        original.size() + (song.movieMoved ? movie.size : 0) + tags.cover.size() + MaxTagGrowthBytes);
    const std::optional<SongTagsRead> read = ReadSongTags(file.fd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, "Long song");
    EXPECT_TRUE(read->cover == tags.cover);
}

INSTANTIATE_TEST_SUITE_P(AudioAfterTheMovie, LongSong,
    testing::Values(MovieMoveCase { "UpToTheLimitMovesTheAudio", [] { return SongWithAfterMovie(MoveMovieBeforeBytes); },
                        { "ftyp", "moov", "mdat", "free" }, false },
        MovieMoveCase { "PastTheLimitMovesTheMovie", [] { return SongWithAfterMovie(MoveMovieBeforeBytes + 1); },
            { "ftyp", "free", "mdat", "free", "moov" }, true },
        MovieMoveCase { "AudioToTheEndOfTheFileKeepsTheMovie",
            [] {
                return BuildWith([](Tree& t) { t.audioToTheEnd = true; })
                    + std::string(MoveMovieBeforeBytes + 1, 'a');
            },
            { "ftyp", "moov", "mdat" }, false }),
    [](const testing::TestParamInfo<MovieMoveCase>& info) { return info.param.name; });

class HostileTree : public testing::TestWithParam<TreeCase> { };

// Each of these trees TagLib would read otherwise than the check, or would write through
// bytes it does not own. They are turned down before TagLib sees them.
TEST_P(HostileTree, IsRefusedBeforeTagLibAndLeftByteForByte)
{
    const std::string original = GetParam().make();
    SongFile song(original);
    EXPECT_EQ(CheckMp4Structure(song.fd), GetParam().fault);
    EXPECT_EQ(WriteSongTags(song.fd, SongTags { "New title", "Singer", Picture("alpha_8x8.png"), "c" }),
        TagOutcome::NotMp4);
    EXPECT_TRUE(song.Bytes() == original);
    EXPECT_FALSE(ReadSongTags(song.fd).has_value());
}

/// A chunk table with a count of 65536 and room for one offset, hidden in a tag item named
/// 'stsd': read as an item, the item holds one 'data' box around it; TagLib takes 'stsd' for a
/// list box wherever it sits, skips its eight-byte header and finds the table.
std::string PhantomChunkTableItem()
{
    const std::string phantom = MakeBox("stco", Be32Bytes(0) + Be32Bytes(1u << 16) + Be32Bytes(0));
    return MakeBox("stsd", Be32Bytes(8 + phantom.size()) + "data" + phantom);
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileTree,
    testing::Values(
        TreeCase { "PhantomChunkTableInAnItemNamedStsd",
            [] { return BuildWith([](Tree& t) { t.items += PhantomChunkTableItem(); }); }, Mp4Fault::ListBoxInTags },
        TreeCase { "TrackAmongTheItems",
            [] { return BuildWith([](Tree& t) { t.items += TextItem("trak", "x"); }); }, Mp4Fault::ListBoxInTags },
        TreeCase { "MovieAmongTheItems",
            [] { return BuildWith([](Tree& t) { t.items = TextItem("moov", "x") + t.items; }); },
            Mp4Fault::ListBoxInTags },
        TreeCase { "ListBoxInsideAnItem",
            [] { return BuildWith([](Tree& t) { t.items = MakeBox("\251nam", MakeBox("stbl", "")); }); },
            Mp4Fault::ListBoxInTags },
        TreeCase { "MetaWithoutVersion", [] { return BuildWith([](Tree& t) { t.metaVersion.clear(); }); },
            Mp4Fault::MetaWithoutVersion },
        TreeCase { "LargeChunkOffsetPastTheEnd",
            [] {
                return BuildWith([](Tree& t) {
                    t.chunkTable = "co64";
                    t.offsetShift = std::uint64_t(1) << 32;
                });
            },
            Mp4Fault::BadChunkTable },
        // The second chunk starts where the file ends.
        TreeCase { "ChunkOffsetAtTheEndOfTheFile",
            [] { return BuildWith([](Tree& t) { t.offsetShift = TreeChunkBytes; }); }, Mp4Fault::BadChunkTable },
        TreeCase { "FragmentBaseOffsetPastTheEnd",
            [] {
                return BuildWith([](Tree& t) {
                    const std::string tfhd
                        = MakeBox("tfhd", Be32Bytes(1) + Be32Bytes(1) + Be64Bytes(std::uint64_t(1) << 40));
                    t.afterAudio = MakeBox("moof", MakeBox("traf", tfhd));
                });
            },
            Mp4Fault::BadChunkTable },
        TreeCase { "BoxPastItsParent",
            [] { return BuildWith([](Tree& t) { t.inSampleTable = Be32Bytes(64) + "free" + std::string(8, '\0'); }); },
            Mp4Fault::BoxOutsideParent },
        TreeCase { "SizeZeroInsideTheMovie",
            [] { return BuildWith([](Tree& t) { t.inMovie = Be32Bytes(0) + "free"; }); }, Mp4Fault::BadBoxSize },
        // TagLib puts new tags right after the first eight bytes of the movie box: inside the
        // 64-bit size.
        TreeCase { "MovieWithA64BitSize",
            [] {
                return BuildWith([](Tree& t) {
                    t.withTags = false;
                    t.largeMovie = true;
                });
            },
            Mp4Fault::LargeSizeInside },
        // TagLib reads the count of a chunk table eight bytes from its start: here, out of its size.
        TreeCase { "ChunkTableWithA64BitSize",
            [] { return BuildWith([](Tree& t) { t.largeChunkTable = true; }); }, Mp4Fault::LargeSizeInside },
        TreeCase { "ItemWithA64BitSize",
            [] {
                return BuildWith([](Tree& t) {
                    t.items = LargeBox("\251nam", MakeBox("data", Be32Bytes(1) + Be32Bytes(0) + "x"));
                });
            },
            Mp4Fault::LargeSizeInside },
        TreeCase { "BoxTypeWithAControlCharacter",
            [] { return BuildWith([](Tree& t) { t.inMovie = MakeBox(std::string("fr\x01" "e", 4), ""); }); },
            Mp4Fault::BadBoxType },
        TreeCase { "CutInsideTheMovie", [] { return Build(Tree {}).substr(0, 100); }, Mp4Fault::BoxOutsideParent },
        TreeCase { "CutInsideABoxHeaderAtTheEnd", [] { return Build(Tree {}) + std::string("\0\0\0\x20mo", 6); },
            Mp4Fault::BoxOutsideParent }),
    [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

/// A file of this size that is no MP4 stands for the download benchmark's stream: turning it
/// down must not read it.
constexpr off_t OneGib = off_t(1) << 30;

TEST(SongTags, AHugeFileThatIsNoMp4IsTurnedDownWithoutWritingIt)
{
    // Sparse: a file of which nothing was written has no blocks, and still has none after.
    for (const std::string& head : { std::string(),
             std::string("\x00\x00\x00\x18"
                         "ftypM4A ",
                 12) }) {
        SongFile song(head);
        ASSERT_EQ(::ftruncate(song.fd, OneGib), 0);
        struct stat before { };
        ASSERT_EQ(::fstat(song.fd, &before), 0);
        EXPECT_EQ(WriteSongTags(song.fd, SongTags { "Title", "Singer", "", "c" }), TagOutcome::NotMp4);
        struct stat after { };
        ASSERT_EQ(::fstat(song.fd, &after), 0);
        EXPECT_EQ(after.st_size, OneGib);
        EXPECT_EQ(after.st_blocks, before.st_blocks);
    }
}

TEST(SongTags, WritesIntoAnUnnamedFileThatKeepsItsTagsOnceNamed)
{
    const std::string folder = testing::TempDir();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "O_TMPFILE in " << folder;
    const std::string original = Audio("silence_3s.m4a");
    ASSERT_EQ(::pwrite(fd, original.data(), original.size(), 0), static_cast<ssize_t>(original.size()));
    // The download has written the whole body through the descriptor, which now sits at its end.
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(original.size()));

    EXPECT_EQ(
        WriteSongTags(fd, SongTags { "Unnamed", "Nobody", Picture("quadrants_64.jpg"), "c" }), TagOutcome::Tagged);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(original.size()));

    const std::string named = folder + "/tagged_song_" + std::to_string(::getpid()) + ".m4a";
    ::unlink(named.c_str());
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW), 0);
    ::close(fd);
    const int reopened = ::open(named.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reopened, 0);
    const std::optional<SongTagsRead> read = ReadSongTags(reopened);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, "Unnamed");
    EXPECT_EQ(read->artist, "Nobody");
    EXPECT_TRUE(read->cover == Picture("quadrants_64.jpg"));
    EXPECT_EQ(AudioChunks(SongFile::BytesOf(reopened)), AudioChunks(original));
    ::close(reopened);
    ::unlink(named.c_str());
}

/// Holds the process's file size limit at a value, as a full disk would, while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Past the limit a write fails with EFBIG instead of killing the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};

TEST(SongTags, AFileThatCannotGrowIsLeftAsItWas)
{
    const std::string original = Audio("silence_3s.m4a");
    SongFile song(original);
    TagOutcome outcome = TagOutcome::Tagged;
    {
        const FileSizeLimit full(original.size() + 16);
        outcome = WriteSongTags(song.fd, SongTags { "Title", "Singer", Picture("quadrants_64.jpg"), "c" });
    }
    EXPECT_EQ(outcome, TagOutcome::WriteFailed);
    // The room for the tags is claimed before anything moves, so nothing was written.
    EXPECT_TRUE(song.Bytes() == original);
    EXPECT_EQ(WriteSongTags(song.fd, SongTags { "Title", "Singer", "", "c" }), TagOutcome::Tagged);
}

struct FullDiskCase {
    const char* name;
    std::function<std::string()> make;
};

void PrintTo(const FullDiskCase& full, std::ostream* out)
{
    *out << full.name;
}

class DiskFullWhileTagging : public testing::TestWithParam<FullDiskCase> { };

// With every room the disk may have left, from none to one byte short of the tagged file,
// tagging fails and stops: TagLib goes on after a failed insert, reading its chunk tables at
// the places they would have moved to, and must not spin on what it reads there.
TEST_P(DiskFullWhileTagging, FailsAtEveryLimitLeavingTheFileAsItWas)
{
    const std::string original = GetParam().make();
    // More than the padding of an earlier tag can take in.
    const SongTags tags { "New title", "Singer", Picture("quadrants_64.jpg"),
        "https://songs.example.test/p?" + std::string(3000, 'q') };
    std::size_t taggedSize = 0;
    {
        SongFile song(original);
        ASSERT_EQ(WriteSongTags(song.fd, tags), TagOutcome::Tagged);
        taggedSize = song.Bytes().size();
    }
    ASSERT_GT(taggedSize, original.size());
    const std::size_t room = taggedSize - original.size();
    for (std::size_t step = 0; step <= 64; ++step) {
        const std::size_t limit = original.size() + std::min(room - 1, room * step / 64);
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        SongFile song(original);
        TagOutcome outcome = TagOutcome::Tagged;
        {
            const FileSizeLimit full(limit);
            outcome = WriteSongTags(song.fd, tags);
        }
        EXPECT_EQ(outcome, TagOutcome::WriteFailed);
        EXPECT_TRUE(song.Bytes() == original);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, DiskFullWhileTagging,
    testing::Values(FullDiskCase { "Song", [] { return Audio("silence_3s.m4a"); } },
        FullDiskCase { "SongWithTheMovieLast", [] { return Audio("silence_3s_movie_last.m4a"); } },
        FullDiskCase { "SongTaggedBefore", [] { return Tagged(Audio("silence_3s.m4a")); } },
        // No tags yet: TagLib puts them first in the movie, before the chunk table, and after a
        // failed insert reads the table's count from the bytes behind it, here a count of four
        // billion.
        FullDiskCase { "ChunkTableBeforeBytesOfAllOnes",
            [] {
                return BuildWith([](Tree& t) {
                    t.withTags = false;
                    t.inSampleTable = MakeBox("free", std::string(16 * 1024, '\xFF'));
                });
            } }),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST(SongTags, ACancelFlagSetBeforeTaggingLeavesTheFileUntouched)
{
    const std::string original = Audio("silence_3s.m4a");
    SongFile song(original);
    const std::atomic<bool> cancel = true;
    EXPECT_EQ(WriteSongTags(song.fd, SongTags { "New title", "Singer", "", "c" }, &cancel), TagOutcome::Cancelled);
    EXPECT_TRUE(song.Bytes() == original);
}

/// Set by a signal, as the program's own handler for SIGINT and SIGTERM sets its stop flag.
std::atomic<bool> stopAsked = false;

extern "C" void AskToStop(int)
{
    stopAsked = true;
}

/// A folder of its own that sends SIGUSR1 to this process when a file in it is changed
/// (directory notification), while it lives: a signal raised by the first write of tagging.
class SignalOnChange {
public:
    SignalOnChange()
    {
        std::string pattern = testing::TempDir() + "/song_tags_signal_XXXXXX";
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(folderFd, 0);
        struct sigaction action { };
        action.sa_handler = AskToStop;
        EXPECT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    }
    ~SignalOnChange()
    {
        ::fcntl(folderFd, F_NOTIFY, 0);
        ::close(folderFd);
        ::sigaction(SIGUSR1, &previous, nullptr);
        ::unlink((folder + "/song.m4a").c_str());
        ::rmdir(folder.c_str());
    }
    SignalOnChange(const SignalOnChange&) = delete;
    SignalOnChange& operator=(const SignalOnChange&) = delete;

    /// A file in the folder holding bytes; the notification starts after it is written.
    int Song(const std::string& bytes)
    {
        const int fd = ::open((folder + "/song.m4a").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(::fcntl(folderFd, F_SETSIG, SIGUSR1), 0);
        EXPECT_EQ(::fcntl(folderFd, F_NOTIFY, DN_MODIFY), 0);
        return fd;
    }

private:
    std::string folder;
    int folderFd = -1;
    struct sigaction previous { };
};

TEST(SongTags, AStopAskedForWhileTaggingEndsItAtTheNextBlock)
{
    const std::string original = Audio("silence_3s.m4a");
    SignalOnChange signal;
    const int fd = signal.Song(original);
    stopAsked = false;
    const TagOutcome outcome = WriteSongTags(fd, SongTags { "New title", "Singer", "", "c" }, &stopAsked);
    EXPECT_TRUE(stopAsked.load());
    EXPECT_EQ(outcome, TagOutcome::Cancelled);
    // The first change (the room for the tags) raised the signal; nothing was moved after it,
    // and the new tags were never written.
    const std::string after = SongFile::BytesOf(fd);
    EXPECT_EQ(Occurrences(after, "New title"), 0u);
    EXPECT_TRUE(after.substr(0, original.size()) == original);
    ::close(fd);
}

/// An FdStream that raises its cancel flag at its stopAt-th read or write, as a signal landing
/// there would, and keeps the file's bytes as they were at that moment.
class StopAtStep : public FdStream {
public:
    StopAtStep(int fd, std::atomic<bool>& flag, long stopAt)
        : FdStream(fd, &flag)
        , fd(fd)
        , flag(flag)
        , stopAt(stopAt)
    {
    }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        Step();
        return FdStream::readBlock(length);
    }
    void writeBlock(const TagLib::ByteVector& data) override
    {
        Step();
        FdStream::writeBlock(data);
    }
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override
    {
        Step();
        FdStream::insert(data, start, replace);
    }
    void removeBlock(unsigned long start, unsigned long length) override
    {
        Step();
        FdStream::removeBlock(start, length);
    }
    void truncate(long length) override
    {
        Step();
        FdStream::truncate(length);
    }

    long steps = 0;
    std::optional<std::string> atStop; ///< the file when the flag went up

private:
    void Step()
    {
        if (++steps == stopAt) {
            flag = true;
            atStop = SongFile::BytesOf(fd);
        }
    }

    int fd;
    std::atomic<bool>& flag;
    long stopAt;
};

/// Opens the song through stream, sets new tags and saves them, as WriteSongTags does.
void SaveThrough(FdStream& stream)
{
    TagLib::MP4::File file(&stream, false);
    if (!file.isValid() || file.tag() == nullptr)
        return;
    file.tag()->setItem("\251nam", TagLib::StringList(TagLib::String("New title")));
    file.tag()->setItem("\251cmt", TagLib::StringList(TagLib::String(std::string(3000, 'q'))));
    file.save();
}

class StopAtEveryStep : public testing::TestWithParam<FullDiskCase> { };

// Wherever a stop lands while TagLib reads and saves, the save ends (TagLib's loops run out on
// reads that fail), and not one byte of the file changes after it.
TEST_P(StopAtEveryStep, EndsTheSaveAndWritesNothingAfterIt)
{
    const std::string original = GetParam().make();
    long allSteps = 0;
    {
        SongFile song(original);
        std::atomic<bool> flag = false;
        StopAtStep stream(song.fd, flag, 0);
        SaveThrough(stream);
        ASSERT_FALSE(stream.Failed());
        ASSERT_NE(song.Bytes(), original);
        allSteps = stream.steps;
    }
    ASSERT_GT(allSteps, 0);
    const long stride = std::max(1L, allSteps / 200);
    for (long stopAt = 1; stopAt <= allSteps; stopAt += stride) {
        SCOPED_TRACE("stop at step " + std::to_string(stopAt) + " of " + std::to_string(allSteps));
        SongFile song(original);
        std::atomic<bool> flag = false;
        StopAtStep stream(song.fd, flag, stopAt);
        SaveThrough(stream);
        EXPECT_TRUE(stream.Cancelled());
        ASSERT_TRUE(stream.atStop.has_value());
        EXPECT_TRUE(song.Bytes() == *stream.atStop);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, StopAtEveryStep,
    testing::Values(FullDiskCase { "Song", [] { return Audio("silence_3s.m4a"); } },
        FullDiskCase { "SongTaggedBefore", [] { return Tagged(Audio("silence_3s.m4a")); } },
        FullDiskCase { "ChunkTableBeforeBytesOfAllOnes",
            [] {
                return BuildWith([](Tree& t) {
                    t.withTags = false;
                    t.inSampleTable = MakeBox("free", std::string(16 * 1024, '\xFF'));
                });
            } }),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST(SongTags, AReadOnlyDescriptorFailsTheWriteAndLeavesTheFile)
{
    SongFile song(Audio("silence_3s.m4a"));
    const std::string path = "/proc/self/fd/" + std::to_string(song.fd);
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(WriteSongTags(readOnly, SongTags { "Title", "Singer", "", "c" }), TagOutcome::WriteFailed);
    ::close(readOnly);
    EXPECT_TRUE(song.Bytes() == Audio("silence_3s.m4a"));
}

} // namespace
} // namespace library
