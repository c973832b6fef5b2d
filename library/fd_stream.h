// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <vector>
#include <tiostream.h>

namespace library {

/// A TagLib stream over an open file descriptor, for files that have no name yet (a download's
/// part file is an unnamed O_TMPFILE file until it is complete). Reads and writes go through
/// pread/pwrite at the stream's own position, so the descriptor's file offset is left alone.
/// The descriptor is borrowed: the caller keeps it open while the stream lives and closes it,
/// and nothing else changes the file meanwhile (the stream keeps its size and last read bytes).
///
/// TagLib's stream interface reports no errors. The first failed system call therefore marks
/// the stream failed (Failed()), and from then on every read and write is refused and the file
/// looks empty: TagLib cannot go on writing sizes and offsets around a block that never moved,
/// and its loops, whose counts it reads from the file, run out at once instead of spinning over
/// counts read from bytes that are not what it thinks they are.
///
/// The same happens when the cancel flag, if given, is set: every read and write looks at it,
/// so a stop asked for while TagLib works ends the work within one block (Cancelled()).
class FdStream : public TagLib::IOStream {
public:
    explicit FdStream(int fd, const std::atomic<bool>* cancel = nullptr);

    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    /// Writes data at start in place of the replace bytes there, moving the rest of the file.
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    /// Removes length bytes at start, moving the rest of the file back.
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    long tell() const override;
    /// The file's size, or 0 when it cannot be known or the stream failed.
    long length() override;
    void truncate(long length) override;

    /// No write, insert or truncate makes the file longer than bytes: one that would fails the
    /// stream before anything is written. A file of any content then costs at most this much disk.
    void LimitSize(long long bytes) { sizeLimit = bytes; }

    /// Whether a system call failed, a write met the size limit, or the cancel flag was seen
    /// since the stream was made; reads and writes stop at the first of these.
    bool Failed() const { return failed; }
    /// Whether the stream stopped because the cancel flag was set.
    bool Cancelled() const { return cancelled; }

private:
    /// Whether the stream may still be used; sees the cancel flag, and fails the stream once it
    /// is set.
    bool Usable();
    /// Whether the file may be made end bytes long.
    bool WithinLimit(long long end) const { return sizeLimit < 0 || end <= sizeLimit; }

    bool ReadAt(long long at, char* into, long long count);
    bool WriteAt(long long at, const char* from, long long count);
    /// Moves the bytes [from, end) to start at to; the regions may overlap.
    bool MoveTail(long long from, long long end, long long to);
    long long Size();
    /// Forgets what is known of the file's bytes and size; the next look asks the file again.
    void Forget()
    {
        window.clear();
        knownSize = -1;
    }

    int fd;
    const std::atomic<bool>* cancel;
    bool open;
    bool writable;
    bool failed = false;
    bool cancelled = false;
    long long sizeLimit = -1;
    long long position = 0;
    /// The file's size as this stream last learned or made it; -1 when not known. The file is
    /// this stream's alone while it lives, so only its own writes change the size.
    long long knownSize = -1;
    /// The bytes from windowAt read last: TagLib reads a box tree a few bytes at a time, and
    /// each of those would otherwise be a system call. Every write empties it.
    std::vector<char> window;
    long long windowAt = 0;
};

} // namespace library
