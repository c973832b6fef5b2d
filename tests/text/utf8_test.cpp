// SPDX-License-Identifier: MIT
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row: length is what Utf8CharacterLength returns for the first character, badLength what it
// writes when it returns 0, valid what IsValidUtf8 says of all the bytes.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t length; // of the first character; 0: ill-formed
    std::size_t badLength; // of the ill-formed part when length is 0
    bool valid; // the whole text
};

TEST(Utf8, CharactersAreStrictAndBadPartsAreMaximal)
{
    const Utf8Case cases[] {
        { "Ascii", "a", 1, 1, true },
        { "TwoBytes", "\xC3\xA9", 2, 1, true },
        { "Chinese",
            "\xE4\xB8\xAD"
            "a",
            3, 1, true },
        { "FourBytes", "\xF0\x9F\x8E\xA4", 4, 1, true },
        { "LastCodePoint", "\xF4\x8F\xBF\xBF", 4, 1, true },
        { "PastLastCodePoint", "\xF4\x90\x80\x80", 0, 1, false },
        { "OverlongTwo", "\xC0\xAF", 0, 1, false },
        { "OverlongThree", "\xE0\x80\xAF", 0, 1, false },
        { "OverlongFour", "\xF0\x80\x80\xAF", 0, 1, false },
        { "Surrogate", "\xED\xA0\x80", 0, 1, false },
        { "LoneContinuation", "\x80", 0, 1, false },
        { "CutAfterLead", "\xE4", 0, 1, false },
        { "CutInside", "\xE4\xB8", 0, 2, false },
        { "CutBeforeAscii",
            "\xF0\x9F\x8E"
            "a",
            0, 3, false },
        { "NotAStartByte", "\xFF", 0, 1, false },
        { "Empty", "", 0, 0, true },
        { "BadAfterGood", "a\xC3", 1, 1, false },
    };
    for (const Utf8Case& c : cases) {
        // 99 is a sentinel: if the call reports an ill-formed start without writing badLength, the
        // comparison below sees 99 and fails.
        std::size_t badLength = 99;
        EXPECT_EQ(text::Utf8CharacterLength(c.bytes, &badLength), c.length) << c.name;
        // badLength is compared only for an ill-formed start; for well-formed rows its table value
        // is not checked.
        if (c.length == 0) {
            EXPECT_EQ(badLength, c.badLength) << c.name;
        }
        EXPECT_EQ(text::IsValidUtf8(c.bytes), c.valid) << c.name;
    }
}

} // namespace
