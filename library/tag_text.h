// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace library {

/// The longest title or artist written into a tag, in bytes: far more than a player shows, and
/// it keeps a tag small whatever a server sends.
inline constexpr std::size_t MaxNameBytes = 1024;
/// The longest comment (the play page's address) written into a tag, in bytes: longer than any
/// address a browser keeps.
inline constexpr std::size_t MaxCommentBytes = 8192;

/// Text from a server made fit for a tag: each ill-formed UTF-8 sequence (stray continuation
/// bytes, cut sequences, overlong forms, surrogates, values past U+10FFFF) becomes one U+FFFD
/// per maximal ill-formed part, NUL characters are dropped (players read tag text up to the
/// first NUL), and the text is cut to at most maxBytes at a character boundary. TagLib itself
/// would turn a whole string with one bad byte into an empty one.
std::string CleanTagText(std::string_view utf8, std::size_t maxBytes);

} // namespace library
