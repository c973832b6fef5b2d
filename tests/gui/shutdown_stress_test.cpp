// SPDX-License-Identifier: MIT
// Closing the window while the program works, at seeded random moments: during a collection and
// during a download, against the loopback test server with the program's own routines. Each
// close must end the program, and the folder must then hold only whole songs.
#include "service/homepage.h"
#include "test_support.h"
#include "tests/support/test_server.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using guitest::PumpUntil;
using test_support::Reply;
using test_support::TestServer;
using Clock = std::chrono::steady_clock;

constexpr char HomepagePath[] = "/cgi/fcgi-bin/kg_ugc_get_homepage";
constexpr int Rounds = 20;
// Reproducible moments: a failure names its round, and the same seed finds it again.
constexpr unsigned Seed = 20261212;
constexpr int LatestCloseMs = 900;

std::string ServerHost()
{
    return "127.0.0.1:" + std::to_string(TestServer::Instance().HttpsPort());
}

std::string Wrapped(const std::string& json)
{
    return std::string(service::AnswerPrefixBytes, 'p') + json + ")";
}

std::string SongBytes(int number, std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(number + 1);
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Title(const std::string& uid, int number)
{
    return uid + " " + std::to_string(number);
}

/// Scripts a user of songCount songs whose play pages answer after pageDelayMs and whose audio
/// answers after audioDelayMs; the audio of the song numbered stalledSong sends a little and then
/// nothing, and the play page of busySong always answers 503, so that the program pauses before
/// trying again (0: no such song). Gives each song's bytes by title.
std::map<std::string, std::string> ScriptUser(
    const std::string& uid, int songCount, int pageDelayMs, int audioDelayMs, int stalledSong, int busySong)
{
    auto& server = TestServer::Instance();
    std::map<std::string, std::string> bodies;
    const int pages = (songCount + 9) / 10;
    for (int page = 1; page <= pages; ++page) {
        std::string list;
        for (int n = (page - 1) * 10 + 1; n <= std::min(songCount, page * 10); ++n) {
            const std::string shareId = uid + "-" + std::to_string(n);
            list += std::string(list.empty() ? "" : ",") + "{\"title\":\"" + Title(uid, n) + "\",\"shareid\":\""
                + shareId + "\"}";
            const std::string audio = "/stress/audio/" + shareId;
            Reply page { .body = "{\"playurl\":\"" + server.HttpUrl(audio) + "\"}", .delayMs = pageDelayMs };
            if (n == busySong) {
                page.status = 503;
                page.reason = "Service Unavailable";
            }
            server.Script("/play?s=" + shareId, page);
            const std::string body = SongBytes(n, 400000 + static_cast<std::size_t>(n) * 997);
            bodies[Title(uid, n) + ".m4a"] = body;
            Reply reply { .body = body, .delayMs = audioDelayMs };
            if (n == stalledSong)
                reply.stallAfter = 50000;
            server.Script(audio, reply);
        }
        const std::string json = "{\"data\":{\"head_img_url\":\"" + server.HttpUrl("/stress/avatar.png")
            + "\",\"nickname\":\"Stress\",\"ugc_total_count\":" + std::to_string(songCount) + ",\"ugclist\":[" + list
            + "]}}";
        server.Script(
            std::string(HomepagePath) + "?type=get_uinfo&start=" + std::to_string(page) + "&num=10&share_uid=" + uid,
            { .body = Wrapped(json), .delayMs = pageDelayMs });
    }
    return bodies;
}

/// How long a close may take: every transfer looks at its cancel flag every 50 ms, and every
/// pause before a further try every 20 ms, so a close that takes longer waits on something that
/// does not listen to it. A person feels a second as the program hanging.
constexpr double CloseBoundMs = 1000;

/// How long each close took, by the moment it came, written out for the record; each must stay
/// within CloseBoundMs.
struct Timings {
    std::vector<std::pair<int, double>> closes;

    void Add(int momentMs, double closeMs) { closes.emplace_back(momentMs, closeMs); }

    void Report(const char* what)
    {
        std::vector<double> sorted;
        std::cout << what << " closes (moment ms -> close ms):";
        for (const auto& [moment, close] : closes) {
            std::cout << " " << moment << "->" << static_cast<int>(close);
            sorted.push_back(close);
        }
        std::sort(sorted.begin(), sorted.end());
        std::cout << "\n"
                  << what << ": " << sorted.size() << " closes, shortest " << sorted.front() << " ms, median "
                  << sorted[sorted.size() / 2] << " ms, longest " << sorted.back() << " ms\n";
        testing::Test::RecordProperty(std::string(what) + "LongestCloseMs", static_cast<int>(sorted.back()));
        EXPECT_LT(sorted.back(), CloseBoundMs) << what << ": a close took longer than its bound";
    }
};

class CloseDuringWork : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("closestress-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    /// A program of the real kind, with its own routines, bound to the test server.
    std::unique_ptr<gui::Program> StartProgram()
    {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        gui::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages_.append(message); };
        hooks.serviceHost = ServerHost();
        hooks.defaultFolder = folder_;
        auto program = std::make_unique<gui::Program>(std::move(hooks));
        program->Show();
        return program;
    }

    static void Query(gui::Program& program, const std::string& uid)
    {
        program.Window().UidBox()->setText(QString::fromStdString(uid));
        guitest::LookUpAndWait(program);
    }

    /// Lets the program work for ms milliseconds, then closes the window; gives how long the
    /// close took.
    static double CloseAfter(gui::Program& program, int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        PumpUntil([&] { return Clock::now() >= until; });
        const auto start = Clock::now();
        program.Window().close();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    fs::path folder_;
    QStringList messages_;
};

TEST_F(CloseDuringWork, DuringACollection)
{
    // Song 15's play page is busy: later closes land in the pause before its next try.
    ScriptUser("stresscollect", 30, 40, 0, 0, 15);
    std::mt19937 random(Seed);
    std::uniform_int_distribution<int> moment(0, LatestCloseMs);
    Timings timings;
    for (int round = 0; round < Rounds; ++round) {
        const auto started = StartProgram();
        gui::Program& program = *started;
        Query(program, "stresscollect");
        ASSERT_EQ(program.State().pageCount, 3);
        program.Window().CollectButton()->click();
        const int ms = moment(random);

        timings.Add(ms, CloseAfter(program, ms));

        EXPECT_EQ(program.Threads().RunningCount(), 0u) << "round " << round << " at " << ms << " ms";
        EXPECT_LE(program.Window().SongList()->rowCount(), 30);
        EXPECT_TRUE(fs::is_empty(folder_));
    }
    timings.Report("collection");
}

TEST_F(CloseDuringWork, DuringADownload)
{
    // Ten songs, then one that stalls mid-body: late closes land in a transfer that is stuck.
    const auto bodies = ScriptUser("stressdownload", 11, 0, 20, 11, 0);
    std::mt19937 random(Seed + 1);
    std::uniform_int_distribution<int> moment(0, LatestCloseMs);
    Timings timings;
    int wholeSongsSeen = 0;
    for (int round = 0; round < Rounds; ++round) {
        const auto started = StartProgram();
        gui::Program& program = *started;
        Query(program, "stressdownload");
        program.Window().CollectButton()->click();
        PumpUntil([&] { return !program.Actions().CollectionRunning(); });
        ASSERT_EQ(program.Window().SongList()->rowCount(), 11);
        program.Window().DownloadButton()->click();
        const int ms = moment(random);

        timings.Add(ms, CloseAfter(program, ms));

        EXPECT_EQ(program.Threads().RunningCount(), 0u) << "round " << round << " at " << ms << " ms";
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (guitest::IsIndexFile(name))
                continue;
            EXPECT_FALSE(name.ends_with(".part")) << "round " << round << ": a temporary file was left";
            const auto served = bodies.find(name);
            ASSERT_NE(served, bodies.end()) << "round " << round << ": unexpected file " << name;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            EXPECT_TRUE(all.str() == served->second) << "round " << round << ": " << name << " is not whole";
            ++wholeSongsSeen;
        }
    }
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
    timings.Report("download");
    std::cout << "whole songs found after the closes: " << wholeSongsSeen << "\n";
}

} // namespace
