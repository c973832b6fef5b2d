// SPDX-License-Identifier: MIT
#include "library/song_download.h"

#include "songsaver_version.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::Reply;
using test_support::TestServer;

class SongDownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Each folder is named by the process id and the test name, so two test processes or two
        // tests never share files; remove_all first clears what a run killed before TearDown left
        // behind.
        folder_ = fs::temp_directory_path() / ("songdownload-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The server is one shared instance, so each test scripts its own path and never answers
        // another test's requests.
        target_ = "/download/" + name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Sets no cancel flag, progress callback or retry policy, so DownloadSong runs with its
    // defaults for those.
    library::SongDownloadResult Download(const std::string& url, const std::string& fileName = "song.m4a")
    {
        library::SongDownloadRequest request;
        request.url = url;
        request.folder = folder_;
        request.fileName = fileName;
        return library::DownloadSong(request);
    }

    std::string Read(const std::string& fileName)
    {
        // Binary mode so the bytes compare exactly with what the server sent, with no newline
        // translation.
        std::ifstream in(folder_ / fileName, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::vector<std::string> Entries()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparing with an expected list does not depend on the order the
        // directory gives.
        std::sort(names.begin(), names.end());
        return names;
    }

    TestServer& server_ = TestServer::Instance();
    fs::path folder_;
    std::string target_;
};

TEST_F(SongDownloadTest, WritesExactlyTheServedBytesOverAnEarlierFile)
{
    // The bytes vary with the position (byte 0 is 0, byte 256 is 1793 & 0xff = 1), so a chunk that
    // is lost, repeated or misplaced changes the file and fails the comparison.
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 256);
    server_.Script(target_, {.body = body});
    // The earlier file must be replaced whole, not appended to or merged with the new bytes.
    std::ofstream(folder_ / "song.m4a") << "left by an earlier run";

    const auto result = Download(server_.HttpsUrl(target_));

    EXPECT_TRUE(result.ok());
    EXPECT_EQ(Read("song.m4a"), body);
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
    const auto requests = server_.RequestsFor(target_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET " + target_ + " HTTP/1.1");
    EXPECT_EQ(requests[0].LinesNamed("User-Agent"), std::vector<std::string>{"User-Agent: SongSaver/" SONGSAVER_VERSION});
    // The download sends no Accept line, only the request line, Host and its User-Agent.
    EXPECT_TRUE(requests[0].LinesNamed("Accept").empty());
}

TEST_F(SongDownloadTest, FollowsARedirectAndKeepsOnlyTheFinalBody)
{
    // The 302 has a body of its own, "moved", which must not end up in the saved file.
    server_.Script(target_, {.status = 302, .reason = "Found", .headerLines = {"Location: " + target_ + "/final"}, .body = "moved"});
    server_.Script(target_ + "/final", {.body = "final bytes"});
    EXPECT_TRUE(Download(server_.HttpUrl(target_)).ok());
    EXPECT_EQ(Read("song.m4a"), "final bytes");
}

struct FailureCase {
    const char* name;
    Reply reply;
    library::DownloadFailure failure;
};

// Lets gtest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Reuses the fixture's SetUp and TearDown, so each parameter gets its own folder and path.
class SongDownloadFailure : public SongDownloadTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SongDownloadFailure, WritesNoFileAndKeepsTheOldOne)
{
    server_.Script(target_, GetParam().reply);
    std::ofstream(folder_ / "song.m4a") << "the user's file";

    const auto result = Download(server_.HttpUrl(target_));

    EXPECT_EQ(result.failure, GetParam().failure);
    EXPECT_EQ(Read("song.m4a"), "the user's file");
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"}) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Service, SongDownloadFailure,
    testing::Values(FailureCase{"NotFound", {.status = 404, .reason = "Not Found", .body = "no such song"}, library::DownloadFailure::HttpStatus},
        FailureCase{"ServerError", {.status = 500, .reason = "Internal Server Error", .body = "oops"}, library::DownloadFailure::HttpStatus},
        FailureCase{"ResetMidBody", {.body = std::string(100000, 'x'), .resetAfter = 5000}, library::DownloadFailure::Transfer}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

class SongDownloadCertificate : public SongDownloadTest, public testing::WithParamInterface<test_support::CertificateCase> {};

// The sound certificate brings the song; a faulty one is a failed song, as a refused connection
// is: the user's earlier file stays as it was and no part file is left.
TEST_P(SongDownloadCertificate, SoundDownloadedFaultyFailsLikeARefusedConnection)
{
    server_.Script(target_, {.body = "the song's bytes"});
    std::ofstream(folder_ / "song.m4a") << "the user's file";

    const auto result = Download(server_.HttpsUrl(GetParam(), target_));

    // A sound certificate must simply bring the song in one request; only the faulty cases reach
    // the checks below.
    if (!GetParam().fault) {
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(Read("song.m4a"), "the song's bytes");
        EXPECT_EQ(server_.RequestsFor(target_).size(), 1u);
        return;
    }
    // Port 1 on the loopback refuses the connection, so this check shows a certificate fault takes
    // the same failure kind as a connection that was never made.
    EXPECT_EQ(result.failure, Download("http://127.0.0.1:1/song").failure);
    EXPECT_EQ(result.failure, library::DownloadFailure::Transfer);
    EXPECT_EQ(result.transportError.code, CURLE_PEER_FAILED_VERIFICATION);
    // Status 0 means no HTTP answer was read at all.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Read("song.m4a"), "the user's file");
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"}) << "a part file was left behind";
    // The handshake fails before any request line is sent, so the server records nothing.
    EXPECT_TRUE(server_.RequestsFor(target_).empty());
}

INSTANTIATE_TEST_SUITE_P(Service, SongDownloadCertificate, testing::ValuesIn(test_support::CertificateCases),
    [](const testing::TestParamInfo<test_support::CertificateCase>& info) { return std::string(info.param.name); });

TEST_F(SongDownloadTest, RefusedConnectionAndEmptyAddressWriteNothing)
{
    EXPECT_EQ(Download("http://127.0.0.1:1/song").failure, library::DownloadFailure::Transfer);
    EXPECT_EQ(Download("").failure, library::DownloadFailure::EmptyAddress);
    EXPECT_EQ(Download("file:///etc/passwd").failure, library::DownloadFailure::Transfer);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(SongDownloadTest, MissingFolderFailsBeforeAnyRequest)
{
    server_.Script(target_, {.body = "bytes"});
    library::SongDownloadRequest request;
    request.url = server_.HttpUrl(target_);
    request.folder = folder_ / "missing";
    request.fileName = "song.m4a";
    // FolderNotWritable is decided before any request, which is why the server records none.
    EXPECT_EQ(library::DownloadSong(request).failure, library::DownloadFailure::FolderNotWritable);
    EXPECT_TRUE(server_.RequestsFor(target_).empty());
}

TEST_F(SongDownloadTest, CancelStopsAStalledTransferAndCleansUp)
{
    server_.Script(target_, {.body = std::string(100000, 'x'), .stallAfter = 1000});
    std::atomic<bool> cancel{false};
    library::SongDownloadRequest request;
    request.url = server_.HttpUrl(target_);
    request.folder = folder_;
    request.fileName = "song.m4a";
    request.cancel = &cancel;
    // Sets cancel once 1000 bytes have arrived, just where the server stalls (stallAfter = 1000),
    // so DownloadSong must notice the flag while no more data comes.
    request.progress = [&cancel](std::int64_t received, std::int64_t) {
        if (received >= 1000)
            cancel = true;
    };
    EXPECT_EQ(library::DownloadSong(request).failure, library::DownloadFailure::Cancelled);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(SongDownloadTest, FinishedSongsGetTheModeTheUmaskGivesANewFile)
{
    server_.Script(target_, {.body = "song bytes"});
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // The expected mode is 0666 with the umask's bits cleared: 022 gives 0644 and 077 gives 0600,
    // both for a new file and for one that replaces it.
    for (const Case c : {Case{022, 0644}, Case{077, 0600}}) {
        // umask is process-wide, so it is put back before the checks and the later tests run with
        // the old mask.
        const mode_t old = ::umask(c.umask);
        // The first download makes the file, the second replaces it.
        const bool first = Download(server_.HttpUrl(target_)).ok();
        struct stat made {};
        ::stat((folder_ / "song.m4a").c_str(), &made);
        const bool second = Download(server_.HttpUrl(target_)).ok();
        struct stat replaced {};
        ::stat((folder_ / "song.m4a").c_str(), &replaced);
        ::umask(old);
        EXPECT_TRUE(first && second);
        // & 07777 drops the file-type bits that st_mode also carries.
        EXPECT_EQ(made.st_mode & 07777, c.mode) << "umask 0" << std::oct << c.umask;
        EXPECT_EQ(replaced.st_mode & 07777, c.mode) << "umask 0" << std::oct << c.umask;
        fs::remove(folder_ / "song.m4a");
    }
}

TEST_F(SongDownloadTest, FolderSwappedForALinkMidTransferIsNotWrittenThrough)
{
    const fs::path moved = folder_.string() + ".moved";
    const fs::path elsewhere = folder_.string() + ".elsewhere";
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    server_.Script(target_, {.body = std::string(200000, 's')});
    bool swapped = false;
    library::SongDownloadRequest request;
    request.url = server_.HttpUrl(target_);
    request.folder = folder_;
    request.fileName = "song.m4a";
    // On the first bytes the folder is renamed away and a symlink to elsewhere takes its name; the
    // song must still land in the directory the download began in.
    request.progress = [&](std::int64_t received, std::int64_t) {
        if (received > 0 && !swapped) {
            swapped = true;
            fs::rename(folder_, moved);
            fs::create_directory_symlink(elsewhere, folder_);
        }
    };
    const bool ok = library::DownloadSong(request).ok();
    std::vector<std::string> inElsewhere, inMoved;
    for (const auto& entry : fs::directory_iterator(elsewhere))
        inElsewhere.push_back(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(moved))
        inMoved.push_back(entry.path().filename().string());
    // Cleanup comes before the assertions so that a failed ASSERT leaves no symlink or sibling
    // folders behind; fs::remove on the link removes only the link.
    fs::remove(folder_);
    fs::remove_all(moved);
    fs::remove_all(elsewhere);

    ASSERT_TRUE(swapped);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(inElsewhere.empty()) << "written through the link: " << inElsewhere.front();
    EXPECT_EQ(inMoved, std::vector<std::string>{"song.m4a"}) << "the song stays in the folder it began in";
}

TEST_F(SongDownloadTest, KilledMidTransferLeavesNoFileWithAName)
{
    server_.Script(target_, {.body = std::string(100000, 'x'), .stallAfter = 1000});
    // The pipe tells the parent when the child's body has begun, so the kill lands mid-transfer
    // and not before the request.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child downloads and tells the parent once the body has begun; it is killed in the
        // stalled transfer and never gets past DownloadSong.
        ::close(ready[0]);
        library::SongDownloadRequest request;
        request.url = server_.HttpUrl(target_);
        request.folder = folder_;
        request.fileName = "song.m4a";
        bool told = false;
        request.progress = [&](std::int64_t received, std::int64_t) {
            if (received > 0 && !told) {
                told = true;
                [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
            }
        };
        // On a thread of its own: connections are kept per thread, and this thread's copies
        // are the parent's sockets.
        std::thread([&request] { library::DownloadSong(request); }).join();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child writes its byte; if the child exits without writing, its end closes
    // and read returns 0, which the ASSERT below reports.
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    // Taken while the child is stalled mid-body: the folder must hold no entry with a name, not
    // even a part file.
    const std::vector<std::string> whileRunning = Entries();
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_EQ(got, 1) << "the child never received the body";
    // Shows the child died from SIGTERM in the stalled transfer and did not reach its _exit(0).
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(whileRunning.empty()) << "named while downloading: " << whileRunning.front();
    EXPECT_TRUE(Entries().empty()) << "left behind: " << Entries().front();
}

} // namespace
