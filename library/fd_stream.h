// SPDX-License-Identifier: MIT
#pragma once

#include <tiostream.h>

namespace library {

/// A TagLib stream over an open file descriptor, for files that have no name yet (a download's
/// part file is an unnamed O_TMPFILE file until it is complete). Reads and writes go through
/// pread/pwrite at the stream's own position, so the descriptor's file offset is left alone.
/// The descriptor is borrowed: the caller keeps it open while the stream lives and closes it.
///
/// TagLib's stream interface reports no errors. The first failed system call therefore marks
/// the stream failed (Failed()), and every later write is refused, so that TagLib cannot go on
/// writing sizes and offsets around a block that never moved.
class FdStream : public TagLib::IOStream {
public:
    explicit FdStream(int fd);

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
    /// The file's size, or 0 (and failed) when it cannot be known.
    long length() override;
    void truncate(long length) override;

    /// Whether a system call failed since the stream was made; writes stop at the first one.
    bool Failed() const { return failed; }

private:
    bool ReadAt(long long at, char* into, long long count);
    bool WriteAt(long long at, const char* from, long long count);
    /// Moves the bytes [from, end) to start at to; the regions may overlap.
    bool MoveTail(long long from, long long end, long long to);
    long long Size();

    int fd;
    bool open;
    bool writable;
    bool failed = false;
    long long position = 0;
};

} // namespace library
