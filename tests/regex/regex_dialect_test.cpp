// SPDX-License-Identifier: MIT
// The pattern dialect against JavaScript's RegExp: node_answers.inc holds what node answered for
// each case (tests/regex/node_table.js writes it), so this test needs no node; when node is
// installed, the table is checked against it too.

#include "regex/regex_matcher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using regex::RegexMatcher;
using regex::SearchOptions;

struct NodeMatch {
    std::int32_t position; // byte offset; the subjects are ASCII
    std::string text;
    std::string group1; // empty when the pattern has no group or it took part in no match
};

struct NodeCase {
    const char* name;
    std::string pattern;
    std::string subject;
    std::string flags; // i: ignore case, m: multiline, g: global
    std::vector<NodeMatch> matches;
};

void PrintTo(const NodeCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<NodeCase>& NodeCases()
{
    static const std::vector<NodeCase> cases {
#include "tests/regex/node_answers.inc"
    };
    return cases;
}

class AsJavaScript : public testing::TestWithParam<NodeCase> { };

TEST_P(AsJavaScript, FindsTheSameMatches)
{
    const NodeCase& c = GetParam();
    const SearchOptions options { .caseSensitive = c.flags.find('i') == std::string::npos,
        .multiline = c.flags.find('m') != std::string::npos,
        .global = c.flags.find('g') != std::string::npos };
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(c.pattern, c.subject, options)) << matcher.LastError().message;
    ASSERT_EQ(matcher.GetMatchCount(), static_cast<std::int32_t>(c.matches.size()));
    for (std::size_t i = 0; i < c.matches.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i + 1);
        std::int32_t position = -1;
        EXPECT_EQ(matcher.GetMatchText(index, &position), c.matches[i].text) << "match " << index;
        EXPECT_EQ(position, c.matches[i].position) << "match " << index;
        EXPECT_EQ(matcher.GetSubMatchText(index, 1), c.matches[i].group1) << "match " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, AsJavaScript, testing::ValuesIn(NodeCases()),
    [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

TEST(NodeAnswers, AgreeWithInstalledNode)
{
    if (std::system("command -v node > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed; the committed table stands";
    const std::string folder = REGEX_TEST_DIR;
    std::ifstream committed(folder + "/node_answers.inc", std::ios::binary);
    ASSERT_TRUE(committed) << "no " << folder << "/node_answers.inc";
    const std::string expected((std::istreambuf_iterator<char>(committed)), std::istreambuf_iterator<char>());

    const std::string command = "node '" + folder + "/node_table.js'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string answered;
    std::array<char, 4096> buffer {};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;)
        answered.append(buffer.data(), got);
    ASSERT_EQ(pclose(pipe.release()), 0) << "node failed on " << command;
    EXPECT_EQ(answered, expected) << "node answers differently from node_answers.inc; rerun node_table.js";
}

} // namespace
