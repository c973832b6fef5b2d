// SPDX-License-Identifier: MIT
#pragma once

// Whole reads and writes at an offset of an open file, and the big-endian numbers of box
// headers: what the code that checks, tags and moves a song's boxes reads and writes with.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <unistd.h>

namespace library {

/// Reads size bytes at offset into out through pread, over interruptions; false when the file
/// ends first or a read fails. The descriptor's file offset is left alone.
inline bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* into = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

/// Writes size bytes at offset through pwrite, over interruptions; false when a write fails.
inline bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* from = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, from, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        from += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

/// The count-byte big-endian number that starts at bytes.
inline std::uint64_t BigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace library
