// SPDX-License-Identifier: MIT
#include "service/homepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// One decoding case; name becomes the test's suffix and its printed form.
struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Lets gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeUrlForm : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUrlForm, DecodesAsTheServiceEncodes)
{
    EXPECT_EQ(service::DecodeUrlForm(GetParam().input), GetParam().expected);
}

// Each case pins one rule of the decoder: "+" is a space, an escape takes up to two hex digits, an
// incomplete "%" stays as text, a decoded zero byte ends the result ("ab%00cd" gives "ab"), a
// blank or minus sign after "%" is read as part of the number ("%-1" gives 0xFF), and bytes that
// are not escapes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Service, DecodeUrlForm,
    testing::Values(DecodeCase{"Empty", "", ""},
        DecodeCase{"PlusAndEscape", "a+b%41", "a bA"},
        DecodeCase{"EscapedPlus", "%2B", "+"},
        DecodeCase{"NotHexStays", "%zz", "%zz"},
        DecodeCase{"ConsumesLetterAfterOneDigit", "%4G", "\x04"},
        DecodeCase{"PercentAtEnd", "ab%", "ab%"},
        DecodeCase{"OneDigitAtEnd", "%4", "\x04"},
        DecodeCase{"ZeroByteEndsText", "ab%00cd", "ab"},
        DecodeCase{"BlankBeforeDigit", "% 7x", "\x07x"},
        DecodeCase{"NegativeSign", "%-1", "\xFF"},
        DecodeCase{"GbkBytesPassThrough", "%D6%D0\xB9\xFA", "\xD6\xD0\xB9\xFA"},
        DecodeCase{"LowerCaseHex", "%e4%b8%ad", "\xE4\xB8\xAD"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Reserved characters and spaces are encoded as uppercase %XX, spaces as "%20" not "+", and a
// blank-only uid is still sent, as three escapes.
TEST(ServiceUrls, UidAndShareIdArePercentEncoded)
{
    EXPECT_EQ(service::HomepageUrl("songs.example.test:8443", "a&b#c d", 3),
        "https://songs.example.test:8443/cgi/fcgi-bin/kg_ugc_get_homepage?type=get_uinfo&start=3&num=10"
        "&share_uid=a%26b%23c%20d");
    EXPECT_EQ(service::HomepageUrl("h", "   ", 1),
        "https://h/cgi/fcgi-bin/kg_ugc_get_homepage?type=get_uinfo&start=1&num=10&share_uid=%20%20%20");
    // Letters, digits and "-_.~" are left alone; "/" , "?" and high bytes are escaped.
    EXPECT_EQ(service::PlayPageUrl("h", "Ab-9_x.~"), "https://h/play?s=Ab-9_x.~");
    EXPECT_EQ(service::PlayPageUrl("h", "\xD6\xD0/?"), "https://h/play?s=%D6%D0%2F%3F");
}

// The wrapper is cut by position alone: 18 leading bytes and one trailing byte, whatever they are;
// e.g. prefix plus "ab" keeps only "a", and anything of 19 bytes or fewer gives empty text.
TEST(ServiceUrls, WrapperIsRemovedByPosition)
{
    const std::string prefix(18, 'p');
    EXPECT_EQ(service::StripAnswerWrapper(prefix + "{}" + ")"), "{}");
    EXPECT_EQ(service::StripAnswerWrapper(prefix + "x"), "");
    EXPECT_EQ(service::StripAnswerWrapper(""), "");
    EXPECT_EQ(service::StripAnswerWrapper(prefix + "ab"), "a");
}

} // namespace
