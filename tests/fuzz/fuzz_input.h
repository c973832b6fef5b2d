// SPDX-License-Identifier: MIT
#pragma once

// Helpers shared by the fuzz targets: how one input is cut into several arguments, and how a
// broken promise stops the run. Both builds (libFuzzer and the replay driver) use them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

/// Separates the arguments inside one input. 0xFF is neither a GBK lead byte nor a UTF-8 byte,
/// so the pieces between separators can still be any valid text of either encoding.
inline constexpr char PieceSeparator = '\xFF';

/// The input as a view of chars.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

/// The input cut at its first count - 1 separators: always exactly count pieces, missing ones
/// empty, the last one holding the rest of the input (separators included).
inline std::vector<std::string_view> SplitInput(std::string_view input, std::size_t count)
{
    std::vector<std::string_view> pieces;
    pieces.reserve(count);
    while (pieces.size() + 1 < count) {
        const std::size_t at = input.find(PieceSeparator);
        if (at == std::string_view::npos)
            break;
        pieces.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    pieces.push_back(input);
    pieces.resize(count);
    return pieces;
}

/// Stops the run with a message when a promise of the code under test is broken. Unlike
/// assert it also works in release builds, where the replay driver runs in CI.
inline void Require(bool holds, const char* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
    std::abort();
}

} // namespace fuzz
