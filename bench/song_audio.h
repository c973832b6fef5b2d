// SPDX-License-Identifier: MIT
#pragma once

// Benchmarks check that a saved song holds the audio that was served. The program writes its
// tags into a song's header boxes, so the saved file and the served one differ everywhere but
// in their audio box ('mdat'), which these compare, reading box headers and then the audio in
// chunks, whatever the file's size.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

/// Where a file's first top-level 'mdat' box holds its audio: {offset, length}; {0, 0} when
/// the file cannot be read or has none.
inline std::pair<std::uint64_t, std::uint64_t> AudioRegion(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file, error);
    std::uint64_t at = 0;
    while (!error && at + 8 <= size) {
        unsigned char header[16] {};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), 8))
            break;
        std::uint64_t boxSize = std::uint64_t { header[0] } << 24 | std::uint64_t { header[1] } << 16
            | std::uint64_t { header[2] } << 8 | header[3];
        std::uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (!in.read(reinterpret_cast<char*>(header + 8), 8))
                break;
            boxSize = 0;
            for (int i = 8; i < 16; ++i)
                boxSize = boxSize << 8 | header[i];
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < headerSize || boxSize > size - at)
            break;
        if (std::string(reinterpret_cast<char*>(header) + 4, 4) == "mdat")
            return { at + headerSize, boxSize - headerSize };
        at += boxSize;
    }
    return { 0, 0 };
}

/// Whether both files have an audio box, with the same bytes in it.
inline bool SameAudio(const std::filesystem::path& a, const std::filesystem::path& b)
{
    constexpr std::size_t ChunkBytes = 1 << 20;
    const auto [atA, lengthA] = AudioRegion(a);
    const auto [atB, lengthB] = AudioRegion(b);
    if (lengthA == 0 || lengthA != lengthB)
        return false;
    std::ifstream inA(a, std::ios::binary);
    std::ifstream inB(b, std::ios::binary);
    inA.seekg(static_cast<std::streamoff>(atA));
    inB.seekg(static_cast<std::streamoff>(atB));
    std::vector<char> chunkA(ChunkBytes);
    std::vector<char> chunkB(ChunkBytes);
    for (std::uint64_t left = lengthA; left > 0;) {
        const auto size = static_cast<std::streamsize>(std::min<std::uint64_t>(left, ChunkBytes));
        if (!inA.read(chunkA.data(), size) || !inB.read(chunkB.data(), size)
            || !std::equal(chunkA.begin(), chunkA.begin() + size, chunkB.begin()))
            return false;
        left -= static_cast<std::uint64_t>(size);
    }
    return true;
}

} // namespace bench
