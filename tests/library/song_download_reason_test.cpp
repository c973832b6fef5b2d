// SPDX-License-Identifier: MIT
// What a song's download makes of answers that are not the song: each failure with its reason,
// the user's earlier file untouched and no part file left; and bytes that are merely unusual
// saved as they came.
#include "library/song_download.h"

#include "library/part_file.h"
#include "service/retry.h"
#include "songsaver_version.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using library::DownloadFailure;
using test_support::Reply;
using test_support::TestServer;

// Reads the whole file as bytes. A missing file reads as an empty string.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/// A real three-second AAC-in-MP4 song.
const std::string& Song()
{
    // The song is read once, on the first call, and shared by every case that uses it.
    static const std::string song = ReadBytes(std::string(AUDIO_TEST_DATA_DIR) + "/silence_3s.m4a");
    return song;
}

std::string BigEndian32(std::uint32_t value)
{
    // The value is written most significant byte first. Each cast keeps the low 8 bits of its
    // shift, so 0x00000108 becomes the bytes 00 00 01 08.
    return { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value) };
}

/// A box of type with payload, its size in the 32-bit field.
std::string Box(const std::string& type, const std::string& payload)
{
    // The size counts the 4 size bytes and the 4 type bytes, so type must be four characters. A
    // 100-byte payload gives a box whose size field says 108.
    return BigEndian32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

// The payload is a 4-byte brand, 4 zero bytes, then 8 bytes of two more brands: 16 bytes in all,
// so the box is 24 bytes long.
const std::string FileType = Box("ftyp", std::string("M4A ") + std::string(4, '\0') + "M4A isom");

constexpr char EarlierFile[] = "the user's earlier file";

class SongDownloadReason : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string safe = name;
        for (char& c : safe) {
            if (c == '/')
                c = '-';
        }
        // The folder and the server path are both named after the test. Scripts and request logs
        // on the shared server therefore never mix between tests.
        folder_ = fs::temp_directory_path() / ("songreason-" + std::to_string(::getpid()) + "-" + safe);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        target_ = "/reason/" + safe + ".m4a";
        // Each test starts with an earlier song.m4a, so a failure can be checked to have left it
        // unchanged.
        std::ofstream(folder_ / "song.m4a") << EarlierFile;
    }
    void TearDown() override { fs::remove_all(folder_); }

    library::SongDownloadRequest Request(const std::string& url)
    {
        library::SongDownloadRequest request;
        request.url = url;
        request.folder = folder_;
        // Every request saves as song.m4a, so a successful download replaces the earlier file.
        request.fileName = "song.m4a";
        return request;
    }

    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    /// The failure left the earlier file as it was and no part file beside it.
    void ExpectFolderUntouched() const
    {
        EXPECT_EQ(ReadBytes(folder_ / "song.m4a"), EarlierFile);
        EXPECT_EQ(Entries(), std::vector<std::string> { "song.m4a" }) << "a part file was left behind";
    }

    // The server is one instance shared by all tests. target_ keeps each test's part of it apart.
    TestServer& server_ = TestServer::Instance();
    fs::path folder_;
    std::string target_;
};

/// A policy with the program's number of tries whose pauses are not slept.
service::RetryPolicy UnsleptRetries()
{
    service::RetryPolicy policy;
    // The wait returns true at once without sleeping, so the retries keep their count but take no
    // time.
    policy.wait = [](std::chrono::milliseconds, const std::atomic<bool>*) { return true; };
    return policy;
}

// One failure case: how it is set up, the failure and reason it must give, and how many requests
// it must send.
struct ReasonCase {
    const char* name;
    /// Scripts the server for target (reached over the returned address) and sets up the request.
    std::function<std::string(TestServer& server, const std::string& target, library::SongDownloadRequest& request)> setUp;
    DownloadFailure failure;
    std::string reason;
    /// How many requests for target reach the server.
    std::size_t requests;
};

// This lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

class SongDownloadReasons : public SongDownloadReason, public testing::WithParamInterface<ReasonCase> {};

TEST_P(SongDownloadReasons, EachFailureSaysWhyAndLeavesTheFolderAsItWas)
{
    const ReasonCase& c = GetParam();
    library::SongDownloadRequest request = Request("");
    const service::RetryPolicy retries = UnsleptRetries();
    // retries points at a local policy that outlives the DownloadSong call. The Hang case sets it
    // to nullptr so that only one request goes out.
    request.retries = &retries;
    request.url = c.setUp(server_, target_, request);
    bool finished = false;
    // The finish callback commits and records that it ran. A failed download must never reach it.
    request.finish = [&finished](library::PartFile& file, const std::string&) { return finished = file.Commit(); };

    const library::SongDownloadResult result = library::DownloadSong(request);

    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(library::FailureReasonUtf8(result), c.reason);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_FALSE(finished) << "a failed song was handed on to be recorded";
    // The expected counts are: 404 sends one request; 503 sends one plus one per standard pause;
    // the refused port and the untrusted certificate send none; the Hang case sends one. The
    // downgrade sends none to target, because the refused redirect is never followed.
    EXPECT_EQ(server_.RequestsFor(target_).size(), c.requests);
    ExpectFolderUntouched();
}

const std::string HtmlPage = "<!DOCTYPE html><html><head><title>出错了</title></head><body>稍后再试</body></html>";

INSTANTIATE_TEST_SUITE_P(Service, SongDownloadReasons,
    testing::Values(
        ReasonCase { "NotFound",
            [](TestServer& s, const std::string& t, auto&) {
                s.Script(t, { .status = 404, .reason = "Not Found", .headerLines = { "Content-Type: text/html" }, .body = HtmlPage });
                return s.HttpsUrl(t);
            },
            DownloadFailure::HttpStatus, "HTTP 404", 1 },
        ReasonCase { "UnavailableAfterEveryTry",
            [](TestServer& s, const std::string& t, auto&) {
                s.Script(t, { .status = 503, .reason = "Service Unavailable", .body = HtmlPage });
                return s.HttpsUrl(t);
            },
            DownloadFailure::HttpStatus, "HTTP 503", 1 + service::StandardRetryPauses.size() },
        ReasonCase { "RefusedPort", [](TestServer&, const std::string& t, auto&) { return "http://127.0.0.1:1" + t; },
            DownloadFailure::Transfer, "连接被拒绝", 0 },
        ReasonCase { "Hang",
            [](TestServer& s, const std::string& t, library::SongDownloadRequest& request) {
                // The server stalls after sending part of the body. The one-second stall timeout
                // ends the transfer as a timeout.
                s.Script(t, { .body = std::string(10000, 'h'), .stallAfter = 100 });
                request.stallTimeout = 1s;
                request.retries = nullptr;
                return s.HttpsUrl(t);
            },
            DownloadFailure::Transfer, "超时", 1 },
        ReasonCase { "SelfSignedCertificate",
            [](TestServer& s, const std::string& t, auto&) {
                s.Script(t, { .body = Song() });
                return s.FaultyHttpsUrl(test_support::CertificateFault::SelfSigned, t);
            },
            DownloadFailure::Transfer, "证书不受信任", 0 },
        ReasonCase { "HtmlPageAsSong",
            [](TestServer& s, const std::string& t, auto&) {
                s.Script(t, { .headerLines = { "Content-Type: text/html; charset=utf-8" }, .body = HtmlPage });
                return s.HttpsUrl(t);
            },
            DownloadFailure::NotAudio, "不是音频（text/html）", 1 },
        ReasonCase { "GzipEncodedSong",
            [](TestServer& s, const std::string& t, auto&) {
                // The header declares the body gzip-encoded. The encoding alone must decide,
                // whatever the bytes are.
                s.Script(t, { .headerLines = { "Content-Type: audio/mp4", "Content-Encoding: gzip" },
                    .body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + Song().substr(0, 500) });
                return s.HttpsUrl(t);
            },
            DownloadFailure::Compressed, "内容被压缩（gzip）", 1 },
        ReasonCase { "CutAtAShortContentLength",
            [](TestServer& s, const std::string& t, auto&) {
                // The body is two thirds of the song, so the transfer ends short of a whole MP4.
                s.Script(t, { .headerLines = { "Content-Type: audio/mp4" }, .body = Song().substr(0, Song().size() * 2 / 3) });
                return s.HttpsUrl(t);
            },
            DownloadFailure::Incomplete, "文件不完整", 1 },
        ReasonCase { "HttpsRedirectedToPlainHttp",
            [](TestServer& s, const std::string& t, auto&) {
                // The HTTPS address redirects to the plain-http address of the same target. The
                // redirect must be refused before any request reaches target.
                s.Script(t + "/moved", { .status = 302, .reason = "Found", .headerLines = { "Location: " + s.HttpUrl(t) } });
                s.Script(t, { .body = Song() });
                return s.HttpsUrl(t + "/moved");
            },
            DownloadFailure::Downgrade, "重定向到不加密的 http 被拒绝", 0 }),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* name;
    std::vector<std::string> headerLines;
    std::string body;
    /// None: saved byte for byte as it came.
    DownloadFailure failure;
};

void PrintTo(const BodyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SongDownloadBodies : public SongDownloadReason, public testing::WithParamInterface<BodyCase> {};

// Where the line runs between an answer that is no song and bytes that are only unusual.
TEST_P(SongDownloadBodies, JunkFailsAndAnythingElseIsSavedAsItCame)
{
    // A Content-Type matches regardless of case, so Audio/MP4 passes and TEXT/Plain is refused. A
    // missing type or octet-stream is accepted. Text, json and +json types are refused even when
    // the body is the song.
    const BodyCase& c = GetParam();
    server_.Script(target_, { .headerLines = c.headerLines, .body = c.body });

    // A body is refused as a page or JSON when, after skipping leading mark bytes and blanks, it
    // starts like one. An empty or blanks-only body is refused. Other unusual bytes, such as a
    // non-MP4 start or two of the mark's three bytes, are saved as they came.
    const library::SongDownloadResult result = library::DownloadSong(Request(server_.HttpsUrl(target_)));

    EXPECT_EQ(result.failure, c.failure) << result.reason << " / " << result.detail;
    if (c.failure == DownloadFailure::None) {
        EXPECT_TRUE(result.reason.empty());
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing the song's bytes.
        EXPECT_TRUE(ReadBytes(folder_ / "song.m4a") == c.body) << "not saved as it came";
        EXPECT_EQ(Entries(), std::vector<std::string> { "song.m4a" });
    } else {
        EXPECT_FALSE(result.reason.empty());
        ExpectFolderUntouched();
    }
}

// A size field of 0 runs the last box to the end of the file. A size field of 1 puts a 64-bit size
// after the type: 16 + 40 = 56 matches the 16 header bytes and 40 payload bytes, while 57 does
// not, so that case is cut. A size of 4 is smaller than the 8-byte header. Trailing bytes fewer
// than 8 cannot form a box. A song missing its last byte is incomplete.
INSTANTIATE_TEST_SUITE_P(Service, SongDownloadBodies,
    testing::Values(BodyCase { "WholeMp4", { "Content-Type: audio/mp4" }, Song(), DownloadFailure::None },
        BodyCase { "WholeMp4WithoutContentType", {}, Song(), DownloadFailure::None },
        BodyCase { "MediaTypeInCapitals", { "Content-Type: Audio/MP4" }, Song(), DownloadFailure::None },
        BodyCase { "IdentityEncoding", { "Content-Encoding: identity" }, Song(), DownloadFailure::None },
        BodyCase { "OctetStream", { "Content-Type: application/octet-stream" }, Song(), DownloadFailure::None },
        BodyCase { "NotMp4Audio", { "Content-Type: audio/mp4" }, "ID3\x03 some other audio", DownloadFailure::None },
        BodyCase { "StartOfAByteOrderMarkOnly", {}, "\xEF\xBBX<not a page", DownloadFailure::None },
        BodyCase { "LastBoxRunsToTheEnd", {}, FileType + BigEndian32(0) + "mdat" + std::string(300, 'a'), DownloadFailure::None },
        BodyCase { "LargeSizeBox", {},
            FileType + BigEndian32(1) + "mdat" + BigEndian32(0) + BigEndian32(16 + 40) + std::string(40, 'a'),
            DownloadFailure::None },
        BodyCase { "TextTypeInCapitals", { "Content-Type: TEXT/Plain; charset=gbk" }, Song(), DownloadFailure::NotAudio },
        BodyCase { "JsonType", { "Content-Type: application/json" }, Song(), DownloadFailure::NotAudio },
        BodyCase { "ProblemJsonType", { "Content-Type: application/problem+json" }, Song(), DownloadFailure::NotAudio },
        BodyCase { "JsonBodyUntyped", { "Content-Type: audio/mp4" }, R"({"code":-1,"msg":"busy"})", DownloadFailure::NotAudio },
        BodyCase { "PageAfterMarkAndBlanks", { "Content-Type: audio/mp4" }, "\xEF\xBB\xBF \r\n\t<html><body>gone</body></html>",
            DownloadFailure::NotAudio },
        BodyCase { "JsonAfterBlanks", {}, "\n\n   {\"error\":404}", DownloadFailure::NotAudio },
        BodyCase { "Empty", { "Content-Type: audio/mp4" }, "", DownloadFailure::NotAudio },
        BodyCase { "BlanksOnly", {}, " \r\n \t ", DownloadFailure::NotAudio },
        BodyCase { "BrotliEncoded", { "Content-Encoding: br" }, Song(), DownloadFailure::Compressed },
        BodyCase { "CutInsideTheLastBox", {}, Song().substr(0, Song().size() - 1), DownloadFailure::Incomplete },
        BodyCase { "TrailingBytesShorterThanABox", {}, Song() + "abc", DownloadFailure::Incomplete },
        BodyCase { "BoxShorterThanItsHeader", {}, FileType + BigEndian32(4) + "free" + std::string(100, 'f'), DownloadFailure::Incomplete },
        BodyCase { "LargeSizeBoxCut", {},
            FileType + BigEndian32(1) + "mdat" + BigEndian32(0) + BigEndian32(16 + 41) + std::string(40, 'a'),
            DownloadFailure::Incomplete }),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Content-encoded bytes are only ever the server's own choice: the request offers no encoding,
// so libcurl never decodes, and its header lines stay those of every song request.
TEST_F(SongDownloadReason, TheRequestOffersNoContentEncoding)
{
    server_.Script(target_, { .headerLines = { "Content-Type: audio/mp4" }, .body = Song() });

    EXPECT_TRUE(library::DownloadSong(Request(server_.HttpsUrl(target_))).ok());

    const auto requests = server_.RequestsFor(target_);
    ASSERT_EQ(requests.size(), 1u);
    // The request carries only Host and User-Agent, with no Accept-Encoding. An encoded answer can
    // therefore only be the server's own choice.
    EXPECT_EQ(requests[0].headerLines,
        (std::vector<std::string> { "Host: 127.0.0.1:" + std::to_string(server_.HttpsPort()), "User-Agent: " + std::string(library::DownloadAgent) }));
    EXPECT_TRUE(requests[0].LinesNamed("Accept-Encoding").empty());
    EXPECT_TRUE(ReadBytes(folder_ / "song.m4a") == Song());
}

// A large page is turned away after its first bytes, not taken in whole.
TEST_F(SongDownloadReason, ALargePageIsRefusedAfterItsFirstBytes)
{
    constexpr std::size_t PageBytes = 8 * 1024 * 1024;
    constexpr std::int64_t MostReceived = 1024 * 1024;
    // The body is an 8 MiB page. The largest progress value seen must stay within 1 MiB, so the
    // download stopped early rather than reading the whole page.
    server_.Script(target_, { .body = "<html>" + std::string(PageBytes, ' ') + "</html>" });
    std::int64_t received = 0;
    library::SongDownloadRequest request = Request(server_.HttpsUrl(target_));
    request.progress = [&received](std::int64_t now, std::int64_t) { received = std::max(received, now); };

    const auto result = library::DownloadSong(request);

    EXPECT_EQ(result.failure, DownloadFailure::NotAudio);
    EXPECT_EQ(result.reason, "不是音频（网页）");
    EXPECT_LE(received, MostReceived);
    ExpectFolderUntouched();
}

// A download that meets the process's file size limit fails with the write's reason. In a child,
// whose limit and signal disposition do not reach the other tests.
TEST_F(SongDownloadReason, AFileSizeLimitFailsTheSongWithItsReason)
{
    constexpr rlim_t LimitBytes = 64 * 1024;
    std::string body = Song();
    // A 256 KiB free box of exact size keeps the body a whole MP4, so only the 64 KiB limit can
    // fail it.
    body += Box("free", std::string(256 * 1024, 'f'));
    server_.Script(target_, { .body = body });
    // The child sends back through the pipe the failure number, a space, and the reason.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Without this the write past the limit would end the child instead of failing.
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are set in the child only.
        const rlimit limit { LimitBytes, LimitBytes };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        // On a thread of its own: the connections this thread kept are the parent's sockets.
        std::thread([&] {
            const auto result = library::DownloadSong(Request(server_.HttpsUrl(target_)));
            reason = std::to_string(static_cast<int>(result.failure)) + " " + result.reason;
        }).join();
        // _exit ends the forked copy without running atexit handlers or static destructors.
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], reason.data(), reason.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string told;
    char buffer[256];
    // read returns 0 only once every write end is closed. The parent's own write end is closed
    // above for that reason, and the child's closes when it exits.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    // The child must have exited normally with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(told, std::to_string(static_cast<int>(DownloadFailure::WriteFailed)) + " 文件超出大小上限");
    ExpectFolderUntouched();
}

// plainHttp says the audio came over plain http: the final address of a whole answer, never
// one that was refused.
TEST_F(SongDownloadReason, PlainHttpIsNotedOnlyWhereTheAudioCameOverIt)
{
    server_.Script(target_, { .body = Song() });
    const std::string plain = server_.HttpUrl(target_);
    const std::string secure = server_.HttpsUrl(target_);
    server_.Script(target_ + "/to-https", { .status = 302, .reason = "Found", .headerLines = { "Location: " + secure } });
    server_.Script(target_ + "/to-http", { .status = 302, .reason = "Found", .headerLines = { "Location: " + plain } });
    struct Case {
        std::string url;
        bool ok;
        bool plainHttp;
    };
    // Plain http noted: the plain address gives ok with plainHttp true, and HTTPS gives false. A
    // redirect from http to HTTPS finishes over HTTPS, so it is false. A refused redirect to http
    // fails and is also false.
    const Case cases[] = { { plain, true, true }, { secure, true, false }, { plain + "/to-https", true, false },
        { secure + "/to-http", false, false } };
    for (const Case& c : cases) {
        const auto result = library::DownloadSong(Request(c.url));
        EXPECT_EQ(result.ok(), c.ok) << c.url;
        EXPECT_EQ(result.plainHttp, c.plainHttp) << c.url;
    }
}

struct ErrnoCase {
    int errorNumber;
    const char* reason;
};

TEST(SongDownloadWriteReason, EachSystemErrorHasItsWords)
{
    // EMFILE and ENFILE share one reason, as do EACCES and EROFS, and ENAMETOOLONG and EILSEQ. 0
    // and EXDEV fall to the general reason.
    const ErrnoCase cases[] = { { ENOSPC, "磁盘已满" }, { EDQUOT, "磁盘配额已用完" }, { EFBIG, "文件超出大小上限" },
        { EMFILE, "打开的文件太多" }, { ENFILE, "打开的文件太多" }, { EACCES, "文件夹不能写入" },
        { EROFS, "文件夹不能写入" }, { ENAMETOOLONG, "文件名不被允许" }, { EILSEQ, "文件名不被允许" },
        { EIO, "磁盘读写出错" }, { 0, "无法写入文件" }, { EXDEV, "无法写入文件" } };
    for (const ErrnoCase& c : cases)
        EXPECT_EQ(library::WriteErrorReasonUtf8(c.errorNumber), c.reason) << std::strerror(c.errorNumber);
}

} // namespace
