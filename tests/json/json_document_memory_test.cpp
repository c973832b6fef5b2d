// SPDX-License-Identifier: MIT
// Running out of memory while a server's answer is read: the reader refuses the text as it
// refuses one that is not JSON, and the document stays usable.
#include "tests/support/allocation_limit.h"
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text of a few megabytes whose value needs far more: a million elements of one array.
std::string ArrayOfZeros(std::size_t count)
{
    std::string text = "{\"data\":{\"nickname\":\"a\",\"ugclist\":[";
    for (std::size_t i = 0; i < count; ++i)
        text += i == 0 ? "0" : ",0";
    return text + "]}}";
}

constexpr std::size_t Elements = 1'000'000;
// Below what the array's elements need together, above what the text itself needs.
constexpr std::size_t Limit = 8u << 20;

TEST(JsonDocumentMemory, ATextThatDoesNotFitIsRefusedAndTheDocumentStaysUsable)
{
    if (!test_support::AllocationLimit::Available())
        GTEST_SKIP() << "no allocation limit in this build";
    const std::string text = ArrayOfZeros(Elements);
    ASSERT_LT(text.size() * 2, Limit);
    for (const bool direct : { false, true }) {
        json::JsonDocument document;
        json::ScriptErrorInfo error;
        bool parsed = true;
        {
            test_support::AllocationLimit limit(Limit);
            parsed = document.Parse(text, direct, &error);
            EXPECT_GT(test_support::AllocationLimit::Refused(), 0u) << "the limit did not bite";
        }
        EXPECT_FALSE(parsed) << "direct " << direct;
        EXPECT_EQ(error.number, json::ScriptOutOfMemoryErrorNumber);
        EXPECT_TRUE(error.description.empty());
        EXPECT_FALSE(document.HasValue());
        EXPECT_EQ(document.GetPropertyDocument("data").GetPropertyText("nickname"), "");

        // Memory is back: the same document reads the next answer.
        EXPECT_TRUE(document.Parse(R"({"data":{"nickname":"b"}})", direct, &error));
        EXPECT_EQ(document.GetPropertyDocument("data").GetPropertyText("nickname"), "b");
        EXPECT_EQ(error.number, 0);
    }
}

TEST(JsonDocumentMemory, ACopyKeepsItsValueWhenTheOtherDocumentRunsOutOfMemory)
{
    if (!test_support::AllocationLimit::Available())
        GTEST_SKIP() << "no allocation limit in this build";
    json::JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"kept":1})"));
    const json::JsonDocument copy = document.Copy();
    {
        test_support::AllocationLimit limit(Limit);
        EXPECT_FALSE(document.Parse(ArrayOfZeros(Elements)));
    }
    EXPECT_EQ(copy.GetPropertyNumber("kept"), 1);
}

} // namespace
