// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

/// The length of the well-formed UTF-8 character at the start of utf8: strict, so overlong
/// forms, surrogates and values above U+10FFFF are ill-formed. 0 when the first bytes are
/// ill-formed (or utf8 is empty); then *badLength, when asked for, is the length of the
/// maximal ill-formed part, the bytes one replacement character stands for.
std::size_t Utf8CharacterLength(std::string_view utf8, std::size_t* badLength = nullptr);

/// Whether every byte of utf8 belongs to a well-formed character (the empty text is).
bool IsValidUtf8(std::string_view utf8);

} // namespace text
