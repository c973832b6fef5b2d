/*
 * Runs DownloadSong against the shared scripted test server. Each test gets its own temporary
 * folder and its own server target, so scripts and recorded requests from different tests stay
 * apart. The success tests check that the saved file holds exactly the served bytes and replaces
 * an earlier file. They also check that a redirect leaves only the final body, and which request
 * went out. The failure tests check the reported DownloadFailure and that the folder still holds
 * only what it held before. Cancelling works through an atomic flag that the progress callback
 * sets.
 */
#include "service/song_download.h"

#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using test_support::Reply;
using test_support::TestServer;

class SongDownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The pid keeps concurrent runs of the program apart and the test name keeps tests apart.
        // remove_all clears whatever an interrupted earlier run left in the folder.
        folder_ = fs::temp_directory_path() / ("songdownload-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The target is built from the test name, so RequestsFor in one test sees only that test's
        // requests.
        target_ = "/download/" + name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    service::SongDownloadResult Download(const std::string& url, const std::string& fileName = "song.m4a")
    {
        service::SongDownloadRequest request;
        request.url = url;
        request.folder = folder_;
        request.fileName = fileName;
        return service::DownloadSong(request);
    }

    // Reads the whole file in binary. A file that is missing yields an empty string.
    std::string Read(const std::string& fileName)
    {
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
        // Sorted, so comparisons with an expected list do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A reference to the single server that every test in the process shares.
    TestServer& server_ = TestServer::Instance();
    fs::path folder_;
    std::string target_;
};

TEST_F(SongDownloadTest, WritesExactlyTheServedBytesOverAnEarlierFile)
{
    std::string body(300000, '\0');
    // The i/256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
    // is 1793 mod 256 = 1. The body also holds NUL bytes, so zeros must survive the download.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 256);
    server_.Script(target_, {.body = body});
    // The earlier file holds different, shorter text, so the check below passes only if the
    // download fully replaces it.
    std::ofstream(folder_ / "song.m4a") << "left by an earlier run";

    const auto result = Download(server_.HttpsUrl(target_));

    EXPECT_TRUE(result.ok());
    EXPECT_EQ(Read("song.m4a"), body);
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
    const auto requests = server_.RequestsFor(target_);
    ASSERT_EQ(requests.size(), 1u);
    // Exactly one plain GET must have reached the server for this target.
    EXPECT_EQ(requests[0].requestLine, "GET " + target_ + " HTTP/1.1");
    // Exactly one User-Agent line with this exact text must arrive, and no Accept header at all.
    EXPECT_EQ(requests[0].LinesNamed("User-Agent"), std::vector<std::string>{"User-Agent: SongSaver/0.1"});
    EXPECT_TRUE(requests[0].LinesNamed("Accept").empty());
}

TEST_F(SongDownloadTest, FollowsARedirectAndKeepsOnlyTheFinalBody)
{
    // The 302 carries its own body, "moved", which must not end up in the file. Location is a path
    // on the same listener.
    server_.Script(target_, {.status = 302, .reason = "Found", .headerLines = {"Location: " + target_ + "/final"}, .body = "moved"});
    server_.Script(target_ + "/final", {.body = "final bytes"});
    EXPECT_TRUE(Download(server_.HttpUrl(target_)).ok());
    EXPECT_EQ(Read("song.m4a"), "final bytes");
}

struct FailureCase {
    const char* name;
    Reply reply;
    service::DownloadFailure failure;
};

// Lets gtest print a case by its name rather than dump its reply bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SongDownloadFailure : public SongDownloadTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SongDownloadFailure, WritesNoFileAndKeepsTheOldOne)
{
    server_.Script(target_, GetParam().reply);
    std::ofstream(folder_ / "song.m4a") << "the user's file";

    const auto result = Download(server_.HttpUrl(target_));

    EXPECT_EQ(result.failure, GetParam().failure);
    EXPECT_EQ(Read("song.m4a"), "the user's file");
    // The saved file must stay the only entry, so no partly written file may remain after a
    // failure.
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"}) << "a temporary file was left behind";
}

// 404 and 500 answers report HttpStatus. A connection reset after 5000 of the 100000 body bytes
// reports Transfer.
INSTANTIATE_TEST_SUITE_P(
    Service, SongDownloadFailure,
    testing::Values(FailureCase{"NotFound", {.status = 404, .reason = "Not Found", .body = "no such song"}, service::DownloadFailure::HttpStatus},
        FailureCase{"ServerError", {.status = 500, .reason = "Internal Server Error", .body = "oops"}, service::DownloadFailure::HttpStatus},
        FailureCase{"ResetMidBody", {.body = std::string(100000, 'x'), .resetAfter = 5000}, service::DownloadFailure::Transfer}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(SongDownloadTest, RefusedConnectionAndEmptyAddressWriteNothing)
{
    // Port 1 on loopback is expected to have nothing listening. A file: address also counts as a
    // Transfer failure, and none of the three attempts may create an entry.
    EXPECT_EQ(Download("http://127.0.0.1:1/song").failure, service::DownloadFailure::Transfer);
    EXPECT_EQ(Download("").failure, service::DownloadFailure::EmptyAddress);
    EXPECT_EQ(Download("file:///etc/passwd").failure, service::DownloadFailure::Transfer);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(SongDownloadTest, MissingFolderFailsBeforeAnyRequest)
{
    server_.Script(target_, {.body = "bytes"});
    service::SongDownloadRequest request;
    request.url = server_.HttpUrl(target_);
    request.folder = folder_ / "missing";
    request.fileName = "song.m4a";
    EXPECT_EQ(service::DownloadSong(request).failure, service::DownloadFailure::FolderNotWritable);
    // The folder check must fail before any request reaches the server.
    EXPECT_TRUE(server_.RequestsFor(target_).empty());
}

TEST_F(SongDownloadTest, CancelStopsAStalledTransferAndCleansUp)
{
    server_.Script(target_, {.body = std::string(100000, 'x'), .stallAfter = 1000});
    std::atomic<bool> cancel{false};
    service::SongDownloadRequest request;
    request.url = server_.HttpUrl(target_);
    request.folder = folder_;
    request.fileName = "song.m4a";
    request.cancel = &cancel;
    // After 1000 bytes the server stalls, so the flag set here, once 1000 bytes have arrived, is
    // what ends the transfer. The second argument is unused.
    request.progress = [&cancel](std::int64_t received, std::int64_t) {
        if (received >= 1000)
            cancel = true;
    };
    EXPECT_EQ(service::DownloadSong(request).failure, service::DownloadFailure::Cancelled);
    EXPECT_TRUE(Entries().empty());
}

} // namespace
