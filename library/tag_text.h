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
/// per maximal ill-formed part; control characters (C0 and C1, NUL, line breaks and DEL
/// included) and the bidirectional formatting characters (U+061C, U+200E, U+200F,
/// U+202A..U+202E, U+2066..U+2069) are dropped; and the text is cut to at most maxBytes at a
/// character boundary. Everything else, from any script, emoji included, stays as it was sent.
/// TagLib itself would turn a whole string with one bad byte into an empty one.
std::string CleanTagText(std::string_view utf8, std::size_t maxBytes);

} // namespace library
