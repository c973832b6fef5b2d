// SPDX-License-Identifier: MIT
#include "library/fd_stream.h"

#include "library/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace library {
namespace {

/// Bytes moved at a time when a block is inserted or removed: the tail of a song of any length
/// moves through this much memory, not through a copy of itself.
constexpr long long ShiftChunkBytes = 256 * 1024;

/// Bytes read at once for a small read: a song's header boxes in one or two system calls.
constexpr long long ReadWindowBytes = 64 * 1024;

} // namespace

FdStream::FdStream(int fd, const std::atomic<bool>* cancel)
    : fd(fd)
    , cancel(cancel)
{
    const int flags = ::fcntl(fd, F_GETFL);
    open = flags != -1;
    failed = !open;
    writable = flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

TagLib::FileName FdStream::name() const
{
    return "";
}

bool FdStream::isOpen() const
{
    return open;
}

bool FdStream::readOnly() const
{
    return !writable;
}

// Once the stream has failed, the cancel flag is no longer read, so Cancelled() is true only when
// cancelling was the first cause; failed never goes back to false.
bool FdStream::Usable()
{
    if (!failed && cancel != nullptr && cancel->load()) {
        cancelled = true;
        failed = true;
    }
    return !failed;
}

// The size comes from fstat once and is then kept in knownSize, which writes here keep up to date.
// A failed fstat fails the stream and reports 0, so TagLib sees an empty file.
long long FdStream::Size()
{
    if (!Usable())
        return 0;
    if (knownSize >= 0)
        return knownSize;
    struct stat status { };
    if (::fstat(fd, &status) != 0) {
        failed = true;
        return 0;
    }
    knownSize = status.st_size;
    return knownSize;
}

bool FdStream::ReadAt(long long at, char* into, long long count)
{
    // A failed read here does not fail the stream by itself; MoveTail marks the failure when it
    // sees one.
    return Usable() && library::ReadAt(fd, static_cast<std::uint64_t>(at), into, static_cast<std::size_t>(count));
}

bool FdStream::WriteAt(long long at, const char* from, long long count)
{
    // The limit is checked against the write's end before any byte goes out. The window is emptied
    // because the write may cover bytes it holds. A known size only grows: with a size of 100, a
    // 10-byte write at 95 makes it 105.
    if (!Usable() || !writable || !WithinLimit(at + count)) {
        failed = true;
        return false;
    }
    window.clear();
    if (knownSize >= 0)
        knownSize = std::max(knownSize, at + count);
    // After a failed write the file's size is no longer known, so both the window and the size are
    // forgotten.
    if (!library::WriteAt(fd, static_cast<std::uint64_t>(at), from, static_cast<std::size_t>(count))) {
        Forget();
        failed = true;
        return false;
    }
    return true;
}

// A read of at most 64 KiB that the window does not cover refills the window with up to 64 KiB
// from the position. For example, an 8-byte read at 0 of a 1 MiB file fetches bytes 0 to 64 KiB,
// and the next 8-byte read at 8 makes no system call. Larger reads outside the window go straight
// to pread.
TagLib::ByteVector FdStream::readBlock(unsigned long length)
{
    if (!Usable())
        return TagLib::ByteVector();
    const long long size = Size();
    if (length == 0 || position >= size)
        return TagLib::ByteVector();
    const long long count = std::min<long long>(static_cast<long long>(length), size - position);
    const auto windowEnd = [this] { return windowAt + static_cast<long long>(window.size()); };
    if (count <= ReadWindowBytes && (position < windowAt || position + count > windowEnd())) {
        window.resize(static_cast<std::size_t>(std::min(ReadWindowBytes, size - position)));
        const ssize_t got = ::pread(fd, window.data(), window.size(), position);
        // A pread error leaves the window empty rather than sized to a negative count.
        window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        windowAt = position;
        if (got < 0) {
            failed = true;
            return TagLib::ByteVector();
        }
    }
    // Any read that starts inside the window is answered from the window alone, up to the window's
    // end.
    if (position >= windowAt && position < windowEnd()) {
        const long long from = position - windowAt;
        const long long got = std::min(count, windowEnd() - position);
        position += got;
        return TagLib::ByteVector(window.data() + from, static_cast<unsigned int>(got));
    }
    TagLib::ByteVector block(static_cast<unsigned int>(count), '\0');
    const ssize_t got = ::pread(fd, block.data(), static_cast<std::size_t>(count), position);
    // A pread result of 0 is the end of the file and returns an empty block without failing the
    // stream; only a negative result fails it.
    if (got <= 0) {
        if (got < 0)
            failed = true;
        return TagLib::ByteVector();
    }
    block.resize(static_cast<unsigned int>(got));
    position += got;
    return block;
}

void FdStream::writeBlock(const TagLib::ByteVector& data)
{
    // The position moves only when the whole write succeeded.
    if (WriteAt(position, data.data(), data.size()))
        position += data.size();
}

// The buffer is one chunk, or less for a short tail. For example, moving 600 KiB from 0 forward by
// 100 KiB copies [344K,600K) first, then [88K,344K), then [0,88K).
bool FdStream::MoveTail(long long from, long long end, long long to)
{
    if (from == to || from >= end)
        return true;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(ShiftChunkBytes, end - from)));
    if (to > from) {
        // Forward: the last chunk first, so no chunk is overwritten before it is read.
        for (long long chunkEnd = end; chunkEnd > from;) {
            const long long chunkStart = std::max(from, chunkEnd - ShiftChunkBytes);
            const long long count = chunkEnd - chunkStart;
            if (!ReadAt(chunkStart, buffer.data(), count) || !WriteAt(chunkStart + (to - from), buffer.data(), count)) {
                failed = true;
                return false;
            }
            chunkEnd = chunkStart;
        }
        return true;
    }
    // When moving backward the destination lies below the source, so chunks are copied front
    // first.
    for (long long chunkStart = from; chunkStart < end;) {
        const long long count = std::min(ShiftChunkBytes, end - chunkStart);
        if (!ReadAt(chunkStart, buffer.data(), count) || !WriteAt(chunkStart - (from - to), buffer.data(), count)) {
            failed = true;
            return false;
        }
        chunkStart += count;
    }
    return true;
}

void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace)
{
    if (!Usable() || !writable) {
        failed = true;
        return;
    }
    // Start and replace are clamped to the file's size, so an insert past the end appends. For
    // example, a 1000-byte file with start 10, replace 4 and 6 bytes of data grows by 2: the tail
    // [14,1000) moves to 16, the data fills 10 to 16, and the position ends at 16.
    const long long size = Size();
    const long long at = std::min<long long>(static_cast<long long>(start), size);
    const long long tailStart = std::min<long long>(at + static_cast<long long>(replace), size);
    const long long newLength = static_cast<long long>(data.size());
    const long long oldLength = tailStart - at;
    if (newLength > oldLength) {
        const long long grow = newLength - oldLength;
        if (!WithinLimit(size + grow)) {
            failed = true;
            return;
        }
        // Claim the room first: when the disk is full this fails before any byte has moved.
        const int reserved = ::posix_fallocate(fd, size, grow);
        // Reserved or not, the size is the file's to tell again.
        Forget();
        // posix_fallocate returns the error number itself. EOPNOTSUPP and EINVAL let the insert go
        // on without a reservation.
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
            // A failed reservation may still have grown the file; give the room back.
            [[maybe_unused]] const int undone = ::ftruncate(fd, size);
            failed = true;
            return;
        }
        // MoveTail has already marked the stream failed when it returns false.
        if (!MoveTail(tailStart, size, tailStart + grow))
            return;
    } else if (newLength < oldLength) {
        const long long shrink = oldLength - newLength;
        if (!MoveTail(tailStart, size, tailStart - shrink))
            return;
        // When shrinking, the tail is moved back first and the file is cut only afterwards, so no
        // tail byte is lost before it is copied.
        Forget();
        if (::ftruncate(fd, size - shrink) != 0) {
            failed = true;
            return;
        }
    }
    if (WriteAt(at, data.data(), newLength))
        position = at + newLength;
}

void FdStream::removeBlock(unsigned long start, unsigned long length)
{
    if (!Usable() || !writable) {
        failed = true;
        return;
    }
    const long long size = Size();
    const long long from = std::min<long long>(static_cast<long long>(start), size);
    const long long to = std::min<long long>(from + static_cast<long long>(length), size);
    // For example, start 10 and length 5 in a 100-byte file moves [15,100) to 10 and truncates the
    // file to 95. Both bounds are clamped to the size.
    if (!MoveTail(to, size, from))
        return;
    Forget();
    if (::ftruncate(fd, size - (to - from)) != 0)
        failed = true;
}

void FdStream::seek(long offset, Position p)
{
    long long base = 0;
    if (p == Current)
        base = position;
    else if (p == End)
        base = Size();
    // A position below 0 becomes 0. On a failed stream End is measured from 0, because Size() then
    // reports 0.
    position = std::max<long long>(0, base + offset);
}

long FdStream::tell() const
{
    return static_cast<long>(position);
}

long FdStream::length()
{
    return static_cast<long>(Size());
}

void FdStream::truncate(long length)
{
    // The cached size and bytes are dropped even when the truncate is refused.
    Forget();
    if (!Usable() || !writable || !WithinLimit(length) || ::ftruncate(fd, length) != 0)
        failed = true;
}

} // namespace library
