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
