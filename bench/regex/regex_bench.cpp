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
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

/// Rounds per measurement; the median round counts.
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
/// The least time one round of the quicker side takes: a search of a few microseconds is
/// repeated until a round is long enough for the clock and the machine's noise not to decide.
constexpr double LeastRoundMs = 20.0;

double Ms(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// How many times quick must run for one round to last LeastRoundMs.
int RepeatsFor(const std::function<void()>& quick)
{
    int repeats = 1;
    while (repeats < (1 << 20)) {
        const double ms = Ms([&] {
            for (int i = 0; i < repeats; ++i)
                quick();
        });
        if (ms >= LeastRoundMs)
            break;
        repeats *= 2;
    }
    return repeats;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The median time of one run of each side, measured in interleaved rounds (the side that goes
/// first changing every round) of as many runs as the quicker side needs for a round that the
/// clock can time. Gives {first side, second side} in milliseconds per run.
std::pair<double, double> MedianMsPerRun(const std::function<void()>& first, const std::function<void()>& second)
{
    const int repeats = std::min(RepeatsFor(first), RepeatsFor(second));
    const auto round = [&](const std::function<void()>& work) {
        return Ms([&] {
            for (int i = 0; i < repeats; ++i)
                work();
        }) / repeats;
    };
    std::vector<double> firstTimes;
    std::vector<double> secondTimes;
    for (int r = 0; r < Rounds; ++r) {
        if (r % 2 == 0) {
            firstTimes.push_back(round(first));
            secondTimes.push_back(round(second));
        } else {
            secondTimes.push_back(round(second));
            firstTimes.push_back(round(first));
        }
    }
    return { Median(firstTimes), Median(secondTimes) };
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

/// One search of the whole subject by the engine alone, with the page already in UTF-16.
class EngineAlone {
public:
    EngineAlone(const std::string& pattern, const std::vector<PCRE2_UCHAR16>& subject)
        : subject_(subject)
    {
        const std::vector<PCRE2_UCHAR16> patternUnits(pattern.begin(), pattern.end());
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        code_ = regex::Pcre2Code(pcre2_compile(patternUnits.data(), patternUnits.size(),
            PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE, &errorCode, &errorOffset, nullptr));
        matchData_ = regex::Pcre2MatchData(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    }

    void Search()
    {
        PCRE2_SIZE offset = 0;
        std::uint32_t options = 0;
        while (offset <= subject_.size()
            && pcre2_match(code_.get(), subject_.data(), subject_.size(), offset, options, matchData_.get(), nullptr)
                > 0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData_.get());
            offset = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
            options = PCRE2_NO_UTF_CHECK;
        }
    }

private:
    const std::vector<PCRE2_UCHAR16>& subject_;
    regex::Pcre2Code code_;
    regex::Pcre2MatchData matchData_;
};

} // namespace

int main()
{
    const std::string page = MakePage();
    const std::string playPattern = R"~(playurl":"(.*?)")~";

    const std::vector<PCRE2_UCHAR16> units = ToUnits(page);
    EngineAlone engineAlone(playPattern, units);
    regex::RegexMatcher matcher;
    std::string address;
    const auto [layered, engine] = MedianMsPerRun(
        [&] {
            matcher.Search(playPattern, page);
            address = matcher.GetSubMatchText(1, 1);
        },
        [&] { engineAlone.Search(); });
    if (address != "http://songs.example.test/play/a.m4a") {
        std::fprintf(stderr, "bench_regex: play-page search found \"%s\"\n", address.c_str());
        return 1;
    }
    std::fprintf(stderr, "bench_regex: play-page search %.3f ms, engine alone %.3f ms\n", layered, engine);
    std::printf("BENCH regex_play_page_search ratio=%.2f target=%.0f\n", layered / engine, SearchOverheadTarget);

    // Every title is a match; their positions are asked for in order, as a caller walking them does.
    const std::string titlePattern = text::Utf8StringToText("歌曲 (\\d+)");
    matcher.Search(titlePattern, page);
    const std::int32_t count = matcher.GetMatchCount();
    long long checksum = 0;
    const auto [positions, search] = MedianMsPerRun(
        [&] {
            const regex::RegexMatcher walker = matcher.Copy();
            for (std::int32_t i = 1; i <= count; ++i) {
                std::int32_t position = 0;
                walker.GetSubMatchText(i, 1, &position);
                checksum += position;
            }
        },
        [&] {
            regex::RegexMatcher searcher;
            searcher.Search(titlePattern, page);
        });
    if (count == 0 || checksum == 0) {
        std::fprintf(stderr, "bench_regex: no title positions\n");
        return 1;
    }
    std::fprintf(stderr, "bench_regex: %d positions %.3f ms, the search %.3f ms\n", count, positions, search);
    std::printf("BENCH regex_all_positions ratio=%.2f target=%.0f\n", positions / search, PositionsTarget);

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
    walk(true);
    if (denseCount != ManyMatches || denseChecksum != 2LL * denseCount) {
        std::fprintf(stderr, "bench_regex: out-of-order positions wrong\n");
        return 1;
    }
    const auto [withPositions, textsOnly] = MedianMsPerRun([&] { walk(true); }, [&] { walk(false); });
    std::fprintf(
        stderr, "bench_regex: group then match with positions %.3f ms, texts only %.3f ms\n", withPositions, textsOnly);
    std::printf("BENCH regex_positions_any_order ratio=%.2f target=%.0f\n", withPositions / textsOnly, AnyOrderTarget);
    return 0;
}
