// Two figures, each a ratio of times measured in the same run:
//  - a play-page search through RegexMatcher (GBK in, conversions, match list, GBK out) against
//    the engine alone matching the same page already in UTF-16: what our layer costs;
//  - asking the byte position of every match in order against the search itself: positions
//    must stay linear in the page, not grow with matches times page length.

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
    return 0;
}
