// SPDX-License-Identifier: MIT
// A song's download under the run's retries: which failures are tried again, how each try
// starts the file afresh, and that a stop or a stall never leaves a part file or touches the
// user's file. Pauses are recorded instead of slept, except where a cancel must cut one short.
#include "library/song_download.h"

#include "service/retry.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Reply;
using test_support::TestServer;

/// A policy with the program's pauses whose waits are only written down; beforeNextTry runs in
/// each wait, so a test can change the server's answer between two tries.
struct RecordingRetries {
    RecordingRetries()
    {
        policy.wait = [this](std::chrono::milliseconds pause, const std::atomic<bool>*) {
            pauses.push_back(pause);
            if (beforeNextTry)
                beforeNextTry();
            return true;
        };
    }
    service::RetryPolicy policy;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> beforeNextTry;
};

const std::vector<std::chrono::milliseconds> AllPauses { 1000ms, 2000ms, 4000ms };
constexpr std::size_t StandardRetryPauseCount = service::StandardRetryPauses.size();

class Gate {
public:
    void Open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class DownloadRetries : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("downloadretries-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        target_ = "/retry/" + name + ".m4a";
    }
    void TearDown() override { fs::remove_all(folder_); }

    library::SongDownloadRequest Request(const service::RetryPolicy& policy)
    {
        library::SongDownloadRequest request;
        request.url = server_.HttpUrl(target_);
        request.folder = folder_;
        request.fileName = "song.m4a";
        request.retries = &policy;
        return request;
    }
    std::string Read(const std::string& name)
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::size_t EntryCount()
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    TestServer& server_ = TestServer::Instance();
    fs::path folder_;
    std::string target_;
};

TEST_F(DownloadRetries, AResetMidBodyStartsTheFileAfreshAndKeepsOnlyTheWholeSong)
{
    std::string body(200000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 13 + i / 512);
    server_.Script(target_, { .body = body, .resetAfter = 70000 });
    RecordingRetries retries;
    int failedTries = 0;
    retries.beforeNextTry = [&] {
        // Fail twice, then let the third try through.
        if (++failedTries == 2)
            server_.Script(target_, { .body = body });
    };
    const auto result = library::DownloadSong(Request(retries.policy));
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(Read("song.m4a"), body);
    EXPECT_EQ(EntryCount(), 1u) << "a temporary file of a failed try was left behind";
    EXPECT_EQ(server_.RequestsFor(target_).size(), 3u);
    EXPECT_EQ(retries.pauses, (std::vector<std::chrono::milliseconds> { 1000ms, 2000ms }));
}

/// An MP4 of size bytes: a file type box and a free box of varied bytes that fills the rest, so
/// that bytes joined at the wrong place give a file whose boxes do not fill it.
std::string Mp4Song(std::size_t size)
{
    const auto bigEndian32 = [](std::size_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
        return bytes;
    };
    std::string song = bigEndian32(16) + "ftypM4A " + bigEndian32(0);
    song += bigEndian32(size - song.size()) + "free";
    while (song.size() < size)
        song.push_back(static_cast<char>(song.size() * 7 + song.size() / 1000));
    return song;
}

/// The N of each request's "Range: bytes=N-" line; -1 for a request without one.
std::vector<long long> RangeStarts(const std::vector<test_support::RecordedRequest>& requests)
{
    std::vector<long long> starts;
    for (const auto& request : requests) {
        const auto lines = request.LinesNamed("Range");
        starts.push_back(lines.empty() ? -1 : std::stoll(lines.front().substr(std::string("Range: bytes=").size())));
    }
    return starts;
}

// A service that resets every audio connection after some bytes: each further try asks for the
// rest of the song, naming the version its bytes are of, until the song is whole.
TEST_F(DownloadRetries, AServerThatResetsEveryConnectionIsAskedForTheRestUntilTheSongIsWhole)
{
    constexpr std::size_t SongBytes = 700000;
    constexpr std::size_t BytesPerConnection = 150000;
    const std::string song = Mp4Song(SongBytes);
    server_.Script(target_,
        { .headerLines = { "Content-Type: audio/mp4", "ETag: \"song-v1\"" },
            .body = song,
            .resetAfter = BytesPerConnection,
            .ranges = true });
    RecordingRetries retries;
    const auto result = library::DownloadSong(Request(retries.policy));

    ASSERT_TRUE(result.ok()) << result.reason << " / " << result.detail;
    EXPECT_EQ(result.status, 206);
    EXPECT_TRUE(Read("song.m4a") == song);
    EXPECT_EQ(EntryCount(), 1u);
    const auto requests = server_.RequestsFor(target_);
    // Each connection carries at most BytesPerConnection, and a reset may lose some of them.
    ASSERT_GE(requests.size(), (SongBytes + BytesPerConnection - 1) / BytesPerConnection);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.HttpPort());
    const std::string agent = "User-Agent: " + std::string(library::DownloadAgent);
    EXPECT_EQ(requests[0].headerLines, (std::vector<std::string> { host, agent }));
    const std::vector<long long> starts = RangeStarts(requests);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        // Only the range and the version it must be of are added, after the lines of every request.
        EXPECT_EQ(requests[i].headerLines,
            (std::vector<std::string> {
                host, agent, "Range: bytes=" + std::to_string(starts[i]) + "-", "If-Range: \"song-v1\"" }));
        EXPECT_GT(starts[i], starts[i - 1]);
        EXPECT_LE(starts[i], starts[i - 1] + static_cast<long long>(BytesPerConnection) + (i == 1 ? 1 : 0));
    }
    // A try that brought bytes uses none of the song's further tries: the first pause each time.
    EXPECT_EQ(retries.pauses, std::vector<std::chrono::milliseconds>(requests.size() - 1, 1000ms));
}

// A continued transfer whose answer is not the rest of the same song: the file is started afresh
// and the song saved whole, never bytes of two answers joined at the wrong place. A first
// answer without a strong version is never continued.
TEST_F(DownloadRetries, AnAnswerThatDoesNotContinueTheSongStartsItAfresh)
{
    constexpr std::size_t SongBytes = 200000;
    constexpr std::size_t BytesPerConnection = 80000;
    const std::string song = Mp4Song(SongBytes);
    const std::vector<std::string> version1 = { "Content-Type: audio/mp4", "ETag: \"v1\"" };
    struct Case {
        const char* what;
        std::vector<std::string> firstHeaders;
        Reply later;
        /// The Range start of each request; -1: none.
        std::vector<long long> starts;
    };
    const std::vector<Case> cases = {
        { "the server ignores Range", version1, { .headerLines = version1, .body = song }, { -1, 80000 } },
        { "the 206 starts elsewhere", version1,
            { .headerLines = version1, .body = song, .ranges = true, .rangeShift = -10 }, { -1, 80000, -1 } },
        { "the 206 is of another version", version1,
            { .headerLines = version1,
                .body = song,
                .ranges = true,
                .rangeHeaderLines = std::vector<std::string> { "Content-Type: audio/mp4", "ETag: \"v2\"" } },
            { -1, 80000, -1 } },
        { "the 206 names no version", version1,
            { .headerLines = version1,
                .body = song,
                .ranges = true,
                .rangeHeaderLines = std::vector<std::string> { "Content-Type: audio/mp4" } },
            { -1, 80000, -1 } },
        { "a Last-Modified version continues",
            { "Content-Type: audio/mp4", "Last-Modified: Sat, 12 Dec 2026 10:00:00 GMT" },
            { .headerLines = { "Content-Type: audio/mp4", "Last-Modified: Sat, 12 Dec 2026 10:00:00 GMT" },
                .body = song,
                .ranges = true },
            { -1, 80000 } },
        { "a weak version is not continued", { "Content-Type: audio/mp4", "ETag: W/\"v1\"" },
            { .headerLines = version1, .body = song, .ranges = true }, { -1, -1 } },
        { "no version is not continued", { "Content-Type: audio/mp4" },
            { .headerLines = version1, .body = song, .ranges = true }, { -1, -1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = target_ + "/" + std::to_string(&c - cases.data());
        // The first answer is cut by a clean end of the connection, so that exactly its bytes
        // arrive and the later answer's Range start is known.
        server_.Script(target, { .headerLines = c.firstHeaders, .body = song, .cutAfter = BytesPerConnection });
        RecordingRetries retries;
        retries.beforeNextTry = [&] { server_.Script(target, c.later); };
        auto request = Request(retries.policy);
        request.url = server_.HttpUrl(target);
        const auto result = library::DownloadSong(request);

        EXPECT_TRUE(result.ok()) << result.reason << " / " << result.detail;
        EXPECT_TRUE(Read("song.m4a") == song);
        EXPECT_EQ(EntryCount(), 1u);
        EXPECT_EQ(RangeStarts(server_.RequestsFor(target)), c.starts);
        std::filesystem::remove(folder_ / "song.m4a");
    }
}

TEST_F(DownloadRetries, AfterTheLastTryTheSongFailsAndTheUsersFileStays)
{
    server_.Script(target_, { .status = 502, .reason = "Bad Gateway", .body = "upstream down" });
    std::ofstream(folder_ / "song.m4a") << "the user's file";
    RecordingRetries retries;
    const auto result = library::DownloadSong(Request(retries.policy));
    EXPECT_EQ(result.failure, library::DownloadFailure::HttpStatus);
    EXPECT_EQ(result.status, 502);
    EXPECT_EQ(server_.RequestsFor(target_).size(), 4u);
    EXPECT_EQ(Read("song.m4a"), "the user's file");
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(DownloadRetries, NoFaultMeansOneRequestAndPermanentFaultsAreNotRepeated)
{
    server_.Script(target_, { .body = "whole song" });
    RecordingRetries retries;
    EXPECT_TRUE(library::DownloadSong(Request(retries.policy)).ok());
    EXPECT_EQ(server_.RequestsFor(target_).size(), 1u);

    server_.Script(target_ + "/gone", { .status = 404, .reason = "Not Found" });
    auto request = Request(retries.policy);
    request.url = server_.HttpUrl(target_ + "/gone");
    request.fileName = "gone.m4a";
    EXPECT_EQ(library::DownloadSong(request).failure, library::DownloadFailure::HttpStatus);
    EXPECT_EQ(server_.RequestsFor(target_ + "/gone").size(), 1u);
    EXPECT_TRUE(retries.pauses.empty());
}

TEST_F(DownloadRetries, ACancelDuringAPauseEndsTheSongAsCancelledAtOnce)
{
    server_.Script(target_, { .status = 503, .reason = "Busy" });
    std::atomic<bool> cancel { false };
    service::RetryPolicy policy;
    policy.pauses = { 24h, 24h, 24h };
    std::thread closer([&cancel] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    auto request = Request(policy);
    request.cancel = &cancel;
    const auto result = library::DownloadSong(request);
    closer.join();
    EXPECT_EQ(result.failure, library::DownloadFailure::Cancelled);
    EXPECT_EQ(server_.RequestsFor(target_).size(), 1u);
    EXPECT_EQ(EntryCount(), 0u);
}

// A song whose run is stopped while another request of the run pauses never begins, and says
// it was cancelled rather than done.
TEST(RunPause, ASongStoppedBeforeItBeganIsCancelledNotDone)
{
    auto& server = TestServer::Instance();
    service::RetryBudget budget;
    Gate pausing;
    std::atomic<bool> cancel { false };
    service::RetryPolicy policy;
    policy.pauses = { 1s };
    policy.wait = [&](std::chrono::milliseconds, const std::atomic<bool>* flag) {
        pausing.Open();
        while (!flag->load())
            std::this_thread::sleep_for(1ms);
        return false;
    };
    const service::RetryPolicy runPolicy = service::WithBudget(policy, budget);
    std::thread pauser([&] {
        service::RunWithRetries(runPolicy, &cancel, [] { return service::TryOutcome { true, std::nullopt }; });
    });
    pausing.Wait();
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("runpause-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    library::SongDownloadRequest request;
    request.url = server.HttpUrl("/pause/never-begun.m4a");
    request.folder = folder;
    request.fileName = "song.m4a";
    request.cancel = &cancel;
    request.retries = &runPolicy;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    const library::SongDownloadResult result = library::DownloadSong(request);
    stopper.join();
    pauser.join();
    EXPECT_EQ(result.failure, library::DownloadFailure::Cancelled);
    EXPECT_TRUE(server.RequestsFor("/pause/never-begun.m4a").empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

// A song whose server stops sending mid-answer gives up after its stall timeout (shortened here
// from the program's 30 s) and fails as a transfer; the user's file of that name stays.
TEST(StallTimeouts, ASongGivesUpAndKeepsTheUsersFile)
{
    auto& server = TestServer::Instance();
    constexpr int ShortTimeoutSeconds = 1;
    const fs::path folder = fs::temp_directory_path() / ("stall-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "song.m4a") << "the user's file";
    server.Script("/retry/stall.m4a", { .body = std::string(50000, 'a'), .stallAfter = 1000 });
    library::SongDownloadRequest request;
    request.url = server.HttpUrl("/retry/stall.m4a");
    request.folder = folder;
    request.fileName = "song.m4a";
    request.stallTimeout = std::chrono::seconds(ShortTimeoutSeconds);
    const auto result = library::DownloadSong(request);
    EXPECT_EQ(result.failure, library::DownloadFailure::Transfer);
    EXPECT_EQ(result.transportError.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(server.RequestsFor("/retry/stall.m4a").size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    std::ifstream in(folder / "song.m4a");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "the user's file");
    fs::remove_all(folder);
}

} // namespace
