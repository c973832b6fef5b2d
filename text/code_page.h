// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

namespace text {

/// Code page numbers the program uses.
inline constexpr int CodePageGbk = 936;
inline constexpr int CodePageUtf8 = 65001;

// None of these fails as a whole: a byte that is not valid in the source code page becomes
// U+FFFD and the conversion goes on; a character the target code page lacks becomes "?"
// (U+FFFD in UTF-8). An empty source, a source that starts with a zero, or an unknown code
// page gives an empty result.

/// The source up to its first zero byte, decoded from codePage into UTF-16LE, followed by one
/// zero unit (two zero bytes). Empty when there is nothing to convert.
ByteSet MultiByteToUtf16(const ByteSet& source, int codePage);

/// The UTF-16LE source up to its first zero unit, encoded in codePage, with no terminator. An
/// odd last byte is a unit of its own with a zero high byte.
ByteSet Utf16ToMultiByte(const ByteSet& source, int codePage);

/// Utf16ToMultiByte read as text (up to the first zero byte).
Text Utf16ToTextInCodePage(const ByteSet& source, int codePage);

/// Utf16ToTextInCodePage with GBK.
Text Utf16ToText(const ByteSet& source);

/// UTF-8 bytes to GBK text.
Text Utf8ToText(const ByteSet& source);

/// The text's bytes through MultiByteToUtf16 with GBK; ends with one zero unit, or is empty.
ByteSet TextToUtf16(const Text& source);

/// GBK text to UTF-8 bytes (no terminator). The edge where program text meets Qt and files.
std::string TextToUtf8(const Text& source);

/// UTF-8 bytes to GBK text; the inverse edge.
Text Utf8StringToText(std::string_view utf8);

} // namespace text
