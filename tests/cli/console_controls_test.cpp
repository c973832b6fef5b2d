// SPDX-License-Identifier: MIT
#include "cli/console_controls.h"

#include "flows/song_download_run.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Output = cli::ConsoleControls::Output;

// One row of the bar table: songs ended so far, the total the list claims, and the exact line
// expected back.
struct BarCase {
    int done;
    int total;
    const char* expected;
};

TEST(BarLine, FillsInProportionAndNeverPastItsEnds)
{
    const std::string full(30, '#');
    // The bar is 30 cells wide, and the expected strings show filled cells in proportion: 5/10
    // fills 15, 1/3 fills 10 and leaves 20 dashes, 12/10 stops at all 30, and 0/0 draws none
    // rather than dividing by zero.
    const BarCase cases[] = {
        { 0, 10, "x [------------------------------] 0/10" },
        { 5, 10, "x [###############---------------] 5/10" },
        { 10, 10, "x [##############################] 10/10" },
        // A list that grew past the total the service claimed, and a total of nothing.
        { 12, 10, "x [##############################] 12/10" },
        { 0, 0, "x [------------------------------] 0/0" },
        { 1, 3, "x [##########--------------------] 1/3" },
    };
    for (const BarCase& c : cases)
        EXPECT_EQ(cli::BarLine("x", c.done, c.total, ""), c.expected) << c.done << "/" << c.total;
    // The last argument is appended unchanged after the count, so its leading space is the
    // caller's to supply.
    EXPECT_EQ(cli::BarLine("x", 1, 1, " more"), "x [" + full + "] 1/1 more");
}

// Captures what the controls write to their two streams.
class ConsoleCapture : public testing::Test {
protected:
    // open_memstream gives each stream a growing buffer in memory; the stream updates the buffer
    // pointer and size on each flush or close.
    void SetUp() override
    {
        out_ = ::open_memstream(&outBuffer_, &outSize_);
        err_ = ::open_memstream(&errBuffer_, &errSize_);
        ASSERT_NE(out_, nullptr);
        ASSERT_NE(err_, nullptr);
    }
    void TearDown() override
    {
        // Streams are closed before their buffers are freed, because closing is what hands the
        // final buffer to the caller.
        std::fclose(out_);
        std::fclose(err_);
        std::free(outBuffer_);
        std::free(errBuffer_);
    }
    std::string Out()
    {
        // Flushing first makes outBuffer_ and outSize_ cover everything written so far; without
        // it, text still buffered in the stream would be missing.
        std::fflush(out_);
        return std::string(outBuffer_, outSize_);
    }
    std::string Err()
    {
        std::fflush(err_);
        return std::string(errBuffer_, errSize_);
    }
    // Turns a UTF-8 literal into text::Text, the type the controls' setters take.
    static text::Text Gbk(const char* utf8) { return text::Utf8StringToText(utf8); }

    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;

private:
    char* outBuffer_ = nullptr;
    std::size_t outSize_ = 0;
    char* errBuffer_ = nullptr;
    std::size_t errSize_ = 0;
};

TEST_F(ConsoleCapture, LinesShowEachStatusTextAndMessagesGoToTheErrorStream)
{
    // In Lines mode each status text is a line of its own on the output, and messages go to the
    // error stream prefixed with the program name.
    cli::ConsoleControls controls("u", {}, Output::Lines, out_, err_);
    controls.BeginDownload();
    controls.SetStatusText(Gbk("下载中 1/2"));
    controls.SetStatusText(Gbk("下载结束：成功 2，失败 0，已下载 0"));
    controls.ShowMessage(Gbk("该用户没有歌曲"));
    controls.EndPhase();

    EXPECT_EQ(Out(), "下载中 1/2\n下载结束：成功 2，失败 0，已下载 0\n");
    EXPECT_EQ(Err(), "songsaver: 该用户没有歌曲\n");
    ASSERT_EQ(controls.Messages().size(), 1u);
    EXPECT_EQ(controls.StatusText(), Gbk("下载结束：成功 2，失败 0，已下载 0"));
}

TEST_F(ConsoleCapture, QuietShowsOnlyMessages)
{
    // Quiet drops status texts, Say lines and collection progress alike; only messages still reach
    // the error stream.
    cli::ConsoleControls controls("u", {}, Output::Quiet, out_, err_);
    controls.BeginCollection(3);
    controls.AppendSongRow();
    controls.SetStatusText(Gbk("第1页，解析完成"));
    controls.Say("用户：某人");
    controls.EndPhase();
    controls.ShowMessage(Gbk("uid输入错误，请重新输入！"));

    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "songsaver: uid输入错误，请重新输入！\n");
}

TEST_F(ConsoleCapture, TheBarCountsEndedSongsAndEndsItsLine)
{
    // Four rows end as two done, one failed and one already saved, so the final bar reads 4/4,
    // with the failed and already-saved counts after it.
    cli::ConsoleControls controls("u", {}, Output::Bar, out_, err_);
    for (int i = 0; i < 4; ++i)
        controls.AppendSongRow();
    controls.SetSongCell(1, flows::TitleColumn, Gbk("第二首"));
    controls.SetSongCell(1, flows::AddressColumn, "https://media.example.test/2.m4a");
    controls.BeginDownload();
    controls.SetSongCell(0, flows::StatusColumn, Gbk(flows::DownloadDoneStatusUtf8));
    // The tip set on the status cell is added in full to the failed song's error line, followed by
    // the row's address from its address cell.
    controls.SetSongCellTip(1, flows::StatusColumn, Gbk("连接被拒绝（Failed to connect）"));
    controls.SetSongCell(1, flows::StatusColumn, Gbk("下载失败：连接被拒绝"));
    controls.SetSongCell(2, flows::StatusColumn, Gbk(flows::AlreadySavedStatusUtf8));
    controls.SetSongCell(3, flows::StatusColumn, Gbk(flows::DownloadDoneStatusUtf8));
    controls.SetStatusText(Gbk("下载中 4/4"));
    controls.EndPhase();
    controls.Say("保存在：/tmp/x");

    const std::string out = Out();
    // The last drawing, forced by the phase's end, holds the final counts; then the line ends.
    const std::string last = "\r" + cli::BarLine("下载歌曲", 4, 4, "  失败 1  已下载 1") + "\x1b[K\n";
    // Guards the tail comparison below so that a short output fails here instead of being cut up.
    ASSERT_GE(out.size(), last.size());
    // Each redraw of the bar begins with a carriage return, so the last one marks the final
    // drawing.
    EXPECT_EQ(out.substr(out.rfind('\r')), last + "保存在：/tmp/x\n");
    EXPECT_EQ(out.find("下载中"), std::string::npos) << "status texts are drawn as the bar, not printed";
    // The failed song is named on the error output with its whole reason and its address.
    EXPECT_EQ(Err(),
        "songsaver: 第二首：下载失败：连接被拒绝（Failed to connect） https://media.example.test/2.m4a\n");
    EXPECT_EQ(controls.FailedSongs(), 1);
}

TEST_F(ConsoleCapture, AMessageStartsOnALineOfItsOwnAfterTheBar)
{
    // With both streams being the same buffer, the test can see that the bar's line is cleared and
    // ended before the message starts.
    cli::ConsoleControls controls("u", {}, Output::Bar, out_, out_);
    controls.BeginCollection(10);
    controls.ShowMessage(Gbk("该用户没有歌曲"));
    const std::string out = Out();
    EXPECT_NE(out.find("\x1b[K\nsongsaver: 该用户没有歌曲\n"), std::string::npos) << out;
}

TEST(EscapeServerText, ControlsAndReorderingCharactersAreShownNotSent)
{
    const struct {
        const char* label;
        std::string text;
        std::string shown;
    } cases[] = {
        { "plain text in any script", "晴天 Sunny día", "晴天 Sunny día" },
        { "a title-setting sequence", "\x1b]0;owned\x07nick", "\\x1B]0;owned\\x07nick" },
        { "a screen clear", "\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H" },
        { "line ends and tabs", "a\nb\r\tc", "a\\x0Ab\\x0D\\x09c" },
        { "a zero byte", std::string("a\0b", 3), "a\\x00b" },
        { "delete", "a\x7f", "a\\x7F" },
        { "an eight-bit control sequence introducer", "\xc2\x9b" "2J", "\\u{009B}2J" },
        { "a right-to-left override", "abc\u202Egpj.exe", "abc\\u{202E}gpj.exe" },
        { "isolates and marks", "\u2066x\u2069\u200F", "\\u{2066}x\\u{2069}\\u{200F}" },
        { "a line separator", "a\u2028b", "a\\u{2028}b" },
        { "bytes that are not UTF-8", "a\xff\xc3", "a\\xFF\\xC3" },
        { "an overlong slash", "\xc0\xaf", "\\xC0\\xAF" },
        { "an encoded surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::EscapeServerText(c.text), c.shown) << c.label;
}

// A nickname and a title from a hostile server reach the console escaped, on the output and
// on the error output alike.
TEST_F(ConsoleCapture, ServerTextIsEscapedOnBothStreams)
{
    cli::ConsoleControls controls("u", {}, Output::Lines, out_, err_);
    controls.Say("用户：\x1b]0;pwned\x07");
    const int row = controls.AppendSongRow();
    controls.SetSongCell(row, flows::TitleColumn, Gbk("歌\x1b[2J"));
    controls.SetSongCell(row, flows::StatusColumn, Gbk("下载失败：HTTP 404"));
    controls.ShowMessage(Gbk("无法连接服务：\x1b[31m红"));
    const std::string out = Out();
    const std::string err = Err();
    // Not a single raw escape byte may reach either stream, whichever path the text took.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(out.find("用户：\\x1B]0;pwned\\x07"), std::string::npos) << out;
    EXPECT_NE(err.find("songsaver: 歌\\x1B[2J：下载失败：HTTP 404"), std::string::npos) << err;
    EXPECT_NE(err.find("无法连接服务：\\x1B[31m红"), std::string::npos) << err;
}

// The counters follow each row's status as it changes: a row counted once however often its
// status is set, and moved between counts when it changes (a stopped song waiting again).
TEST_F(ConsoleCapture, CountersFollowEachRowsStatus)
{
    // Quiet keeps output out of the way while the counters are read.
    cli::ConsoleControls controls("u", {}, Output::Quiet, out_, err_);
    for (int i = 0; i < 3; ++i)
        controls.AppendSongRow();
    controls.BeginDownload();
    controls.SetSongCell(0, flows::StatusColumn, Gbk(flows::DownloadDoneStatusUtf8));
    // Setting the same status twice must not count the row twice: done stays at 1.
    controls.SetSongCell(0, flows::StatusColumn, Gbk(flows::DownloadDoneStatusUtf8));
    controls.SetSongCell(1, flows::StatusColumn, Gbk("下载中 40%"));
    // A progress status followed by a failure leaves the row in the failed count only.
    controls.SetSongCell(1, flows::StatusColumn, Gbk("下载失败：超时"));
    controls.SetSongCell(2, flows::StatusColumn, Gbk(flows::AlreadySavedStatusUtf8));
    flows::RunCounts counts = controls.Counts();
    EXPECT_EQ(counts.rows, 3);
    EXPECT_EQ(counts.done, 1);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.alreadySaved, 1);
    // A row that goes back to waiting leaves the count it was in.
    controls.SetSongCell(0, flows::StatusColumn, Gbk(flows::WaitingStatusUtf8));
    counts = controls.Counts();
    EXPECT_EQ(counts.done, 0);
    // Ended now takes only the failed and the already-saved row, 1 + 1 = 2, because row 0 is
    // waiting again.
    EXPECT_EQ(counts.Ended(), 2);
}

TEST(ByteCountText, UnitsOfTwo)
{
    // Below 1024 the count is printed as whole bytes; above, it is divided by 1024 per unit and
    // shown with one decimal (1536 → 1.5 KiB, 5·1024² → 5.0 MiB); a negative count shows as 0 B.
    EXPECT_EQ(cli::ByteCountText(0), "0 B");
    EXPECT_EQ(cli::ByteCountText(1023), "1023 B");
    EXPECT_EQ(cli::ByteCountText(1536), "1.5 KiB");
    EXPECT_EQ(cli::ByteCountText(5 * 1024 * 1024), "5.0 MiB");
    EXPECT_EQ(cli::ByteCountText(-5), "0 B");
}

} // namespace
