// SPDX-License-Identifier: MIT
#include "cli/song_page.h"
#include "cli/targets.h"

#include "text/code_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Kind = cli::Target::Kind;

// The service's host, passed to ReadTarget with every case; the cases expect addresses on another
// host of the same service, such as its www host, to be read too, while another site is refused.
constexpr char Host[] = "node.ksong.example";

// One text as a user might type it, with what ReadTarget should make of it; uid and shareId
// default to empty, so refused cases and a play page with no singer leave them out.
struct TargetCase {
    const char* label;
    const char* typed;
    // Nothing: the text is refused.
    std::optional<Kind> kind;
    const char* uid = "";
    const char* shareId = "";
};

// gtest prints a failing parameter through this overload, so a failure shows the case's label
// instead of the struct's raw bytes.
void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.label;
}

class Targets : public testing::TestWithParam<TargetCase> { };

TEST_P(Targets, ReadWhatTheTextNames)
{
    const TargetCase& c = GetParam();
    const cli::TargetReading reading = cli::ReadTarget(c.typed, Host);
    // An ASSERT, so that a refused reading is never dereferenced below; when a case expected to be
    // read is refused, the error text shows why.
    ASSERT_EQ(reading.target.has_value(), c.kind.has_value()) << reading.error;
    if (!c.kind) {
        // A refused text must always come with a reason.
        EXPECT_FALSE(reading.error.empty());
        return;
    }
    EXPECT_EQ(reading.target->kind, *c.kind);
    EXPECT_EQ(reading.target->uid, c.uid);
    EXPECT_EQ(reading.target->shareId, c.shareId);
}

// The last case's uid is built from joined literals so that its length runs past the 256
// characters its label names.
INSTANTIATE_TEST_SUITE_P(Cases, Targets,
    testing::Values(
        TargetCase { "a uid", "6a0f3c21d9", Kind::User, "6a0f3c21d9" },
        TargetCase { "a uid pasted with a line end", "6a0f3c21d9\n", Kind::User, "6a0f3c21d9" },
        TargetCase { "a homepage", "https://node.ksong.example/personal?uid=6a0f3c21d9&lang=zh", Kind::User,
            "6a0f3c21d9" },
        TargetCase { "a homepage on another host of the service", "https://www.ksong.example/personal?uid=abc",
            Kind::User, "abc" },
        TargetCase { "a play page with its singer", "https://node.ksong.example/play?s=SHARE1&shareuid=abc",
            Kind::Song, "abc", "SHARE1" },
        TargetCase { "a play page alone", "https://node.ksong.example/play?s=SHARE1", Kind::Song, "", "SHARE1" },
        // Garbage is refused before any request, never sent as a UID.
        TargetCase { "another site", "https://video.example.org/watch?v=abc", std::nullopt },
        TargetCase { "the service's page without a uid", "https://node.ksong.example/personal", std::nullopt },
        TargetCase { "a play page without a song", "https://node.ksong.example/play?x=1", std::nullopt },
        TargetCase { "a uid with a blank inside", "6a0f 3c21", std::nullopt },
        TargetCase { "control bytes", "abc\x1b[2J", std::nullopt },
        TargetCase { "nothing", "   ", std::nullopt },
        TargetCase { "a uid past 256 characters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                                 "aaaaaaaaaaaaaaaaaaa",
            std::nullopt }));

// One batch text and the entries ReadBatchText should keep from it, in order.
struct BatchCase {
    const char* label;
    std::string text;
    std::vector<std::string> entries;
};

TEST(BatchText, OneEntryALineWithoutCommentsAndBlanks)
{
    // The cases show the rules: each line is trimmed of spaces, tabs and a CR, a leading UTF-8
    // byte order mark is dropped, and a "#" ends an entry only where it opens the trimmed line or
    // follows a blank. The zero-byte case gives std::string an explicit length, so the embedded
    // '\0' is kept instead of ending the literal.
    const BatchCase cases[] = {
        { "empty", "", {} },
        { "lines", "a\nb\nc", { "a", "b", "c" } },
        { "comments and blank lines", "# my singers\n\na\n   \n  # indented comment\nb # the second\n",
            { "a", "b" } },
        { "crlf and blanks around", "  a \r\n\tb\r\n", { "a", "b" } },
        { "a byte order mark", "\xEF\xBB\xBF" "a\n", { "a" } },
        // A "#" inside an address is the address's.
        { "a fragment", "https://node.ksong.example/#/personal?uid=a # note\n",
            { "https://node.ksong.example/#/personal?uid=a" } },
        { "a zero byte stays in its entry, to be refused there", std::string("a\0b\n", 4), { std::string("a\0b", 3) } },
    };
    // All cases run in one test, so each failure names its case by label.
    for (const BatchCase& c : cases)
        EXPECT_EQ(cli::ReadBatchText(c.text), c.entries) << c.label;
}

TEST(BatchFile, ReadsAFileOrStandardInputAndSaysWhyNot)
{
    // The process id in the name keeps test processes running side by side from sharing a file.
    const std::filesystem::path file
        = std::filesystem::temp_directory_path() / ("batch-" + std::to_string(::getpid()) + ".txt");
    // The temporary stream is flushed and closed at the end of this statement, before
    // ReadBatchFile opens the file.
    std::ofstream(file) << "# three users\ndemo10\n\ndemo25  # again below\ndemo25\n";
    // The stream argument is read only when the name is "-"; here a path is named, so the file is
    // read. The duplicate demo25 is kept, because removing duplicates is left to UniqueTargets.
    cli::BatchReading reading = cli::ReadBatchFile(file.string(), stdin);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.entries, (std::vector<std::string> { "demo10", "demo25", "demo25" }));

    // A tmpfile stands in for standard input; the rewind is needed so that reading starts at the
    // bytes just written, and the lone "#" line counts as a comment.
    std::FILE* input = std::tmpfile();
    ASSERT_NE(input, nullptr);
    std::fputs("demo0\n#\n", input);
    std::rewind(input);
    reading = cli::ReadBatchFile("-", input);
    EXPECT_EQ(reading.entries, std::vector<std::string> { "demo0" });
    std::fclose(input);

    // A file that is not there, and a folder: a reason each, no entries.
    for (const std::filesystem::path& bad : { file.parent_path() / "no-such-batch-file", file.parent_path() }) {
        reading = cli::ReadBatchFile(bad.string(), stdin);
        EXPECT_FALSE(reading.error.empty()) << bad;
        EXPECT_TRUE(reading.entries.empty()) << bad;
    }
    std::filesystem::remove(file);
}

// UniqueTargets keeps the first target of each user or song, in the order they first appear.
TEST(UniqueTargets, AUserOrSongAskedTwiceIsDoneOnce)
{
    const cli::Target a { Kind::User, "a", "", "a" };
    const cli::Target aByAddress { Kind::User, "a", "", "https://node.ksong.example/personal?uid=a" };
    const cli::Target b { Kind::User, "b", "", "b" };
    const cli::Target song { Kind::Song, "a", "S1", "https://node.ksong.example/play?s=S1" };
    const cli::Target sameSong { Kind::Song, "", "S1", "https://node.ksong.example/play?s=S1#x" };
    // Users match by uid whatever text was typed, and songs match by shareId whatever uid or
    // address they carry, so sameSong folds into song; the song with uid "a" is kept apart from
    // the user "a".
    EXPECT_EQ(cli::UniqueTargets({ a, b, aByAddress, song, sameSong, b }), (std::vector<cli::Target> { a, b, song }));
}

struct PageCase {
    const char* label;
    std::string page;
    const char* title;
    const char* nickname;
};

TEST(SongPage, TitleAndNicknameFromThePage)
{
    // The cases show that the script's JSON data wins over the page title, under the keys "title"
    // and "nick" or "nickname", with JSON escapes decoded. Without data, the title is the <title>
    // text before its first " - ". An unterminated string or a value that is not a string gives
    // empty fields.
    const PageCase cases[] = {
        { "script data", R"(<title>x - y</title><script>window.__SONG__ = {"detail":{"shareid":"S","title":"晴天 \"live\"","nick":"小满"}};</script>)",
            "晴天 \"live\"", "小满" },
        { "escapes in the data", R"({"title":"a\u0041\/b","nickname":"n"})", "aA/b", "n" },
        { "only the page title", "<html><title>夜曲 - 某人 - 示例歌房</title></html>", "夜曲", "" },
        { "nothing", "<html></html>", "", "" },
        { "an unterminated string", R"({"title":"never ends)", "", "" },
        { "a value that is no string", R"({"title":12,"nick":null})", "", "" },
    };
    for (const PageCase& c : cases) {
        // The page is turned into Text before it is read, and the fields are turned back into
        // UTF-8 for the comparison.
        const cli::SongPageDetails details = cli::ReadSongPageDetails(text::Utf8StringToText(c.page));
        EXPECT_EQ(text::TextToUtf8(details.title), c.title) << c.label;
        EXPECT_EQ(text::TextToUtf8(details.nickname), c.nickname) << c.label;
    }
}

} // namespace
