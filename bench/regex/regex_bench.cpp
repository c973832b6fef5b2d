// SPDX-License-Identifier: MIT
// Three figures, each a ratio of times measured in the same run:
//  - a play-page search through RegexMatcher (GBK in, conversions, match list, GBK out) against
//    the engine alone matching the same page already in UTF-16: what our layer costs;
//  - asking the byte position of every match in order against the search itself: positions
//    must stay linear in the page, not grow with matches times page length;
//  - searching a page of many matches and reading each group and then its match with their
//    positions, against the same without positions: asking a group before its match walks
//    backwards between every two answers, and must cost no more than forwards.

#include "regex/pcre2_handles.h"
#include "regex/regex_matcher.h"
#include "text/code_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

/// Repeats per measurement; the fastest is kept, which is least disturbed by other work.
constexpr int Rounds = 7;
/// Bytes of markup in the generated page, about the size of a large real page.
constexpr std::size_t PageBytes = 300'000;
/// What each ratio may reach before the figure counts as a regression.
constexpr double SearchOverheadTarget = 20.0;
constexpr double PositionsTarget = 3.0;
/// Bytes of the page whose matches are asked out of order, with about this many matches.
constexpr std::size_t ManyMatchesPageBytes = 160'000;
constexpr int ManyMatches = 20'000;
constexpr double AnyOrderTarget = 2.0;

template <typename Work> double FastestMs(Work work)
{
    double best = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

std::string MakePage()
{
    // Chinese song titles between tags, with the address near the end as on a real play page.
    const std::string title = text::Utf8StringToText("歌曲");
    std::string page;
    for (int row = 0; page.size() < PageBytes; ++row)
        page += "<li class=\"song\">" + title + " " + std::to_string(row) + "</li>\n";
    page += R"({"playurl":"http://songs.example.test/play/a.m4a","kid":1})";
    return page;
}

std::vector<PCRE2_UCHAR16> ToUnits(const std::string& gbk)
{
    const text::ByteSet bytes = text::TextToUtf16(gbk);
    std::vector<PCRE2_UCHAR16> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<PCRE2_UCHAR16>(bytes.data()[2 * i] | bytes.data()[2 * i + 1] << 8);
    if (!units.empty())
        units.pop_back();
    return units;
}

double EngineAloneMs(const std::string& pattern, const std::vector<PCRE2_UCHAR16>& subject)
{
    const std::vector<PCRE2_UCHAR16> patternUnits(pattern.begin(), pattern.end());
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    const regex::Pcre2Code code(pcre2_compile(patternUnits.data(), patternUnits.size(),
        PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE, &errorCode, &errorOffset, nullptr));
    const regex::Pcre2MatchData matchData(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    return FastestMs([&] {
        PCRE2_SIZE offset = 0;
        std::uint32_t options = 0;
        while (offset <= subject.size()
            && pcre2_match(code.get(), subject.data(), subject.size(), offset, options, matchData.get(), nullptr) > 0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
            offset = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
            options = PCRE2_NO_UTF_CHECK;
        }
    });
}

} // namespace

int main()
{
    const std::string page = MakePage();
    const std::string playPattern = R"~(playurl":"(.*?)")~";

    const double engine = EngineAloneMs(playPattern, ToUnits(page));
    regex::RegexMatcher matcher;
    std::string address;
    const double layered = FastestMs([&] {
        matcher.Search(playPattern, page);
        address = matcher.GetSubMatchText(1, 1);
    });
    if (address != "http://songs.example.test/play/a.m4a") {
        std::fprintf(stderr, "bench_regex: play-page search found \"%s\"\n", address.c_str());
        return 1;
    }
    std::printf("BENCH regex_play_page_search ratio=%.2f target=<%.0f\n", layered / std::max(engine, 1e-3),
        SearchOverheadTarget);

    // Every title is a match; their positions are asked for in order, as a caller walking them does.
    const std::string titlePattern = text::Utf8StringToText("歌曲 (\\d+)");
    const double search = FastestMs([&] { matcher.Search(titlePattern, page); });
    const std::int32_t count = matcher.GetMatchCount();
    long long checksum = 0;
    const double positions = FastestMs([&] {
        const regex::RegexMatcher walker = matcher.Copy();
        for (std::int32_t i = 1; i <= count; ++i) {
            std::int32_t position = 0;
            walker.GetSubMatchText(i, 1, &position);
            checksum += position;
        }
    });
    if (count == 0 || checksum == 0) {
        std::fprintf(stderr, "bench_regex: no title positions\n");
        return 1;
    }
    std::printf(
        "BENCH regex_all_positions ratio=%.2f target=<%.0f\n", positions / std::max(search, 1e-3), PositionsTarget);

    // Short rows with a Chinese character, each one match; per match the group's position, then
    // the whole match's.
    const std::string row = text::Utf8StringToText("歌1;");
    std::string dense;
    while (dense.size() < ManyMatchesPageBytes)
        dense += row + std::string(ManyMatchesPageBytes / ManyMatches - row.size(), 'x');
    const std::string densePattern = text::Utf8StringToText("歌(\\d)");
    matcher.Search(densePattern, dense);
    const std::int32_t denseCount = matcher.GetMatchCount();
    long long denseChecksum = 0;
    // A fresh copy per round would share the state's offset index once built; a fresh search
    // does not, so each round pays for building it.
    const auto walk = [&](bool withPositions) {
        matcher.Search(densePattern, dense);
        for (std::int32_t i = 1; i <= denseCount; ++i) {
            std::int32_t groupPosition = 0;
            std::int32_t matchPosition = 0;
            matcher.GetSubMatchText(i, 1, withPositions ? &groupPosition : nullptr);
            matcher.GetMatchText(i, withPositions ? &matchPosition : nullptr);
            denseChecksum += groupPosition - matchPosition;
        }
    };
    const double textsOnly = FastestMs([&] { walk(false); });
    denseChecksum = 0;
    const double withPositions = FastestMs([&] { walk(true); });
    if (denseCount != ManyMatches || denseChecksum != 2LL * denseCount * Rounds) {
        std::fprintf(stderr, "bench_regex: out-of-order positions wrong\n");
        return 1;
    }
    std::printf("BENCH regex_positions_any_order ratio=%.2f target=<%.0f\n", withPositions / std::max(textsOnly, 1e-3),
        AnyOrderTarget);
    return 0;
}
