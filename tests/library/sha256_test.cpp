// SPDX-License-Identifier: MIT
#include "library/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace library {
namespace {

// Each input goes into a fresh hash in one Update, and its digest is compared as lower-case hex.
TEST(Sha256Test, KnownAnswers)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    const std::vector<Case> cases = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    };
    for (const Case& c : cases) {
        Sha256 hash;
        hash.Update(c.input.data(), c.input.size());
        EXPECT_EQ(hash.HexDigest(), c.digest) << '"' << c.input << '"';
    }
}

TEST(Sha256Test, AMillionLettersFedInOddSlicesGiveTheDigestOfTheWhole)
{
    const std::string million(1'000'000, 'a');
    Sha256 hash;
    // Slices of every length from 1 up, crossing the 64-byte block edges at all offsets.
    std::size_t at = 0;
    // The slice lengths run 1, 3, …, 197, then 197 % 197 + 2 = 2, then 4, …, 198, then 3, 5, …. So
    // lengths from 1 to 198 keep landing at shifting offsets within each block.
    for (std::size_t slice = 1; at < million.size(); slice = slice % 197 + 2) {
        // The last slice is cut to the bytes that remain, so exactly one million are hashed.
        const std::size_t length = std::min(slice, million.size() - at);
        hash.Update(million.data() + at, length);
        at += length;
    }
    EXPECT_EQ(hash.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, ADigestStartsOverAndAMovedFromHashGivesNone)
{
    Sha256 hash;
    hash.Update("abc", 3);
    EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // HexDigest finishes the hash and starts it over. A second call with no Update in between
    // gives the digest of empty input.
    EXPECT_EQ(hash.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    hash.Update("ab", 2);
    // The move carries the unfinished state of "ab", so adding "c" gives the digest of "abc". The
    // moved-from hash gives an empty string even after an Update.
    Sha256 moved = std::move(hash);
    moved.Update("c", 1);
    EXPECT_EQ(moved.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hash.Update("abc", 3);
    EXPECT_EQ(hash.HexDigest(), "");
}

TEST(Sha256Test, HexDigestForm)
{
    // Only exactly 64 lower-case hex digits pass. Upper case, 63 or 65 digits, a 'g', and the
    // empty string are all refused.
    EXPECT_TRUE(IsSha256Hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(IsSha256Hex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_FALSE(IsSha256Hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"));
    EXPECT_FALSE(IsSha256Hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855a"));
    EXPECT_FALSE(IsSha256Hex("g3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(IsSha256Hex(""));
}

} // namespace
} // namespace library
