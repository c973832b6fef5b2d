// SPDX-License-Identifier: MIT
#include "library/fd_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library {
namespace {

/// A memory file that closes itself.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& bytes)
        : fd(::memfd_create("stream", MFD_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    ~MemoryFile() { ::close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string Bytes() const
    {
        struct stat status { };
        EXPECT_EQ(::fstat(fd, &status), 0);
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

    const int fd;
};

/// Bytes in which every position differs from its neighbours for a long way, so a block moved
/// to the wrong place, or moved over itself in the wrong order, shows.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = static_cast<char>(value >> 16);
    }
    return bytes;
}

constexpr std::size_t Kib = 1024;

struct EditCase {
    const char* name;
    std::size_t fileSize;
    std::size_t start;
    std::size_t replace; ///< for removals: the length removed
    std::size_t dataSize; ///< ignored for removals
    bool remove;
};

class FdStreamEdit : public testing::TestWithParam<EditCase> { };

// Blocks are moved a chunk at a time; the sizes straddle the chunk (256 KiB) so that a tail of
// several chunks moves both ways, by less than a chunk (chunks overlap their destination) and
// by more.
TEST_P(FdStreamEdit, MatchesTheSameEditOnAString)
{
    const EditCase& edit = GetParam();
    const std::string original = Pattern(edit.fileSize, 1);
    const std::string data = Pattern(edit.dataSize, 2);
    std::string expected = original;
    MemoryFile file(original);
    FdStream stream(file.fd);
    if (edit.remove) {
        expected.erase(edit.start, edit.replace);
        stream.removeBlock(edit.start, edit.replace);
    } else {
        expected.replace(edit.start, edit.replace, data);
        stream.insert(TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size())), edit.start, edit.replace);
    }
    EXPECT_FALSE(stream.Failed());
    const std::string actual = file.Bytes();
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected) << "first difference at byte "
                                    << std::mismatch(actual.begin(), actual.end(), expected.begin()).first
            - actual.begin();
}

INSTANTIATE_TEST_SUITE_P(Edits, FdStreamEdit,
    testing::Values(EditCase { "GrowSmallFile", 100, 10, 0, 7, false },
        EditCase { "GrowOverManyChunksBySomeBytes", 1000 * Kib + 3, 40, 0, 13, false },
        EditCase { "GrowOverManyChunksByMoreThanAChunk", 700 * Kib, 5, 2, 300 * Kib, false },
        EditCase { "GrowReplacingSome", 600 * Kib, 1000, 200, 900, false },
        EditCase { "ShrinkOverManyChunks", 1000 * Kib + 3, 40, 500, 17, false },
        EditCase { "ShrinkByMoreThanAChunk", 900 * Kib, 10, 300 * Kib, 5, false },
        EditCase { "SameSizeInPlace", 300 * Kib, 1000, 64, 64, false },
        EditCase { "AppendAtTheEnd", 300 * Kib, 300 * Kib, 0, 99, false },
        EditCase { "RemoveOverManyChunks", 1000 * Kib + 3, 77, 4000, 0, true },
        EditCase { "RemoveMoreThanAChunk", 800 * Kib, 3, 290 * Kib, 0, true },
        EditCase { "RemoveTheTail", 1000, 900, 100, 0, true }),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

/// An edit made through the stream after a read, and the same edit on a string.
struct EditAfterReadCase {
    const char* name;
    std::function<void(FdStream&)> edit;
    std::function<void(std::string&)> expected;
};

class FdStreamEditAfterRead : public testing::TestWithParam<EditAfterReadCase> { };

// The stream keeps the bytes of its last read and the file's size: after any edit, small reads
// and the length must tell of the file as it is now, not as it was read before.
TEST_P(FdStreamEditAfterRead, ReadsTheFileAsTheEditLeftIt)
{
    const EditAfterReadCase& edit = GetParam();
    std::string expected = Pattern(100 * Kib, 3);
    MemoryFile file(expected);
    FdStream stream(file.fd);
    stream.seek(10);
    ASSERT_EQ(stream.readBlock(8).size(), 8u);
    ASSERT_EQ(stream.length(), static_cast<long>(expected.size()));
    edit.edit(stream);
    edit.expected(expected);
    ASSERT_FALSE(stream.Failed());
    ASSERT_EQ(file.Bytes(), expected);
    EXPECT_EQ(stream.length(), static_cast<long>(expected.size()));
    std::string readBack;
    stream.seek(0);
    for (TagLib::ByteVector block = stream.readBlock(7); !block.isEmpty(); block = stream.readBlock(7))
        readBack.append(block.data(), block.size());
    EXPECT_TRUE(readBack == expected) << "first difference at byte "
                                      << std::mismatch(readBack.begin(), readBack.end(), expected.begin()).first
            - readBack.begin();
}

INSTANTIATE_TEST_SUITE_P(Edits, FdStreamEditAfterRead,
    testing::Values(
        EditAfterReadCase { "WriteOverTheBytesRead",
            [](FdStream& stream) {
                stream.seek(12);
                stream.writeBlock(TagLib::ByteVector("new"));
            },
            [](std::string& bytes) { bytes.replace(12, 3, "new"); } },
        EditAfterReadCase { "WritePastTheEnd",
            [](FdStream& stream) {
                stream.seek(0, TagLib::IOStream::End);
                stream.writeBlock(TagLib::ByteVector("tail"));
            },
            [](std::string& bytes) { bytes += "tail"; } },
        EditAfterReadCase { "InsertBeforeTheBytesRead",
            [](FdStream& stream) { stream.insert(TagLib::ByteVector("inserted"), 4, 0); },
            [](std::string& bytes) { bytes.insert(4, "inserted"); } },
        EditAfterReadCase { "InsertReplacingMore",
            [](FdStream& stream) { stream.insert(TagLib::ByteVector("xy"), 8, 20); },
            [](std::string& bytes) { bytes.replace(8, 20, "xy"); } },
        EditAfterReadCase { "RemoveTheBytesRead",
            [](FdStream& stream) { stream.removeBlock(5, 30); },
            [](std::string& bytes) { bytes.erase(5, 30); } },
        EditAfterReadCase { "TruncateShorter",
            [](FdStream& stream) { stream.truncate(14); },
            [](std::string& bytes) { bytes.resize(14); } },
        EditAfterReadCase { "TruncateLonger",
            [](FdStream& stream) { stream.truncate(200 * Kib); },
            [](std::string& bytes) { bytes.resize(200 * Kib, '\0'); } }),
    [](const testing::TestParamInfo<EditAfterReadCase>& info) { return info.param.name; });

TEST(FdStream, ReadsAndWritesAtItsOwnPositionLeavingTheFileOffsetAlone)
{
    MemoryFile file("0123456789");
    ASSERT_EQ(::lseek(file.fd, 3, SEEK_SET), 3);
    FdStream stream(file.fd);
    stream.seek(2);
    EXPECT_EQ(stream.readBlock(3), TagLib::ByteVector("234"));
    EXPECT_EQ(stream.tell(), 5);
    stream.writeBlock(TagLib::ByteVector("ab"));
    stream.seek(-1, TagLib::IOStream::End);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector("9"));
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector());
    EXPECT_EQ(stream.length(), 10);
    EXPECT_EQ(file.Bytes(), "01234ab789");
    EXPECT_EQ(::lseek(file.fd, 0, SEEK_CUR), 3);
}

TEST(FdStream, OnAReadOnlyDescriptorRefusesEveryWriteAndSaysSo)
{
    MemoryFile file(Pattern(1000, 3));
    const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    FdStream stream(readOnly);
    EXPECT_TRUE(stream.readOnly());
    stream.insert(TagLib::ByteVector("abc"), 10, 0);
    stream.writeBlock(TagLib::ByteVector("abc"));
    stream.removeBlock(0, 10);
    stream.truncate(5);
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(file.Bytes(), Pattern(1000, 3));
    ::close(readOnly);
}

struct OverLimitCase {
    const char* name;
    std::function<void(FdStream&)> edit; ///< one edit that would make the 1000-byte file longer than 1004 bytes
};

void PrintTo(const OverLimitCase& edit, std::ostream* out)
{
    *out << edit.name;
}

class FdStreamOverItsLimit : public testing::TestWithParam<OverLimitCase> { };

// The limit is what keeps a file that TagLib misreads from filling the disk: whichever way the
// file would grow past it, nothing is written, and the stream stays failed.
TEST_P(FdStreamOverItsLimit, RefusesTheEditAndEveryReadAndWriteAfterIt)
{
    const std::string original = Pattern(1000, 4);
    MemoryFile file(original);
    FdStream stream(file.fd);
    stream.LimitSize(1004);
    GetParam().edit(stream);
    EXPECT_TRUE(stream.Failed());
    EXPECT_FALSE(stream.Cancelled());
    EXPECT_TRUE(file.Bytes() == original);

    // Sticky: reads come back empty and the file looks empty, so a loop that reads its count
    // from the file ends; later writes inside the limit are refused too.
    stream.seek(0);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector());
    EXPECT_EQ(stream.length(), 0);
    stream.seek(0);
    stream.writeBlock(TagLib::ByteVector("ab"));
    stream.insert(TagLib::ByteVector("ab"), 0, 2);
    stream.removeBlock(0, 1);
    stream.truncate(10);
    EXPECT_TRUE(file.Bytes() == original);
}

INSTANTIATE_TEST_SUITE_P(Edits, FdStreamOverItsLimit,
    testing::Values(OverLimitCase { "WriteAcrossTheLimit",
                        [](FdStream& stream) {
                            stream.seek(1000);
                            stream.writeBlock(TagLib::ByteVector(5, 'x'));
                        } },
        OverLimitCase { "WriteFarPastTheEnd",
            [](FdStream& stream) {
                stream.seek(1 << 20);
                stream.writeBlock(TagLib::ByteVector("x"));
            } },
        OverLimitCase { "InsertAtTheStart", [](FdStream& stream) { stream.insert(TagLib::ByteVector(5, 'x'), 0, 0); } },
        OverLimitCase { "InsertReplacingLessThanItAdds",
            [](FdStream& stream) { stream.insert(TagLib::ByteVector(105, 'x'), 500, 100); } },
        OverLimitCase { "TruncateLonger", [](FdStream& stream) { stream.truncate(1005); } }),
    [](const testing::TestParamInfo<OverLimitCase>& info) { return info.param.name; });

TEST(FdStream, EditsUpToItsLimitGoThrough)
{
    std::string expected = Pattern(1000, 5);
    MemoryFile file(expected);
    FdStream stream(file.fd);
    stream.LimitSize(1004);
    stream.insert(TagLib::ByteVector("ab"), 10, 0);
    expected.insert(10, "ab");
    stream.seek(1002);
    stream.writeBlock(TagLib::ByteVector("cd"));
    expected += "cd";
    stream.truncate(1004);
    EXPECT_FALSE(stream.Failed());
    EXPECT_TRUE(file.Bytes() == expected);
}

TEST(FdStream, AFailedWriteFailsTheReadsAfterIt)
{
    // A write the system refuses, not the limit: the descriptor is read-only.
    MemoryFile file(Pattern(100, 6));
    const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    FdStream stream(readOnly);
    EXPECT_EQ(stream.readBlock(4).size(), 4u);
    stream.writeBlock(TagLib::ByteVector("ab"));
    EXPECT_TRUE(stream.Failed());
    stream.seek(0);
    EXPECT_EQ(stream.readBlock(4), TagLib::ByteVector());
    ::close(readOnly);
}

TEST(FdStream, ACancelFlagStopsEveryReadAndWriteOnceSet)
{
    const std::string original = Pattern(1000, 7);
    MemoryFile file(original);
    std::atomic<bool> cancel = false;
    FdStream stream(file.fd, &cancel);
    EXPECT_EQ(stream.readBlock(10).size(), 10u);
    EXPECT_FALSE(stream.Failed());

    cancel = true;
    stream.seek(0);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector());
    EXPECT_TRUE(stream.Cancelled());
    EXPECT_TRUE(stream.Failed());
    // Lowering the flag again does not bring the stream back: TagLib has already been told lies.
    cancel = false;
    stream.seek(0);
    stream.writeBlock(TagLib::ByteVector("ab"));
    stream.insert(TagLib::ByteVector("ab"), 0, 0);
    stream.removeBlock(0, 1);
    stream.truncate(10);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector());
    EXPECT_TRUE(file.Bytes() == original);
}

TEST(FdStream, ACancelFlagSetBeforeItIsMadeRefusesTheFirstRead)
{
    MemoryFile file(Pattern(100, 8));
    const std::atomic<bool> cancel = true;
    FdStream stream(file.fd, &cancel);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector());
    EXPECT_EQ(stream.length(), 0);
    EXPECT_TRUE(stream.Cancelled());
}

} // namespace
} // namespace library
