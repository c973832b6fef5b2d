// SPDX-License-Identifier: MIT
// Runs of the command line with the options people use beside the UID: several users and
// addresses, a simulation, JSON lines, verbose, a proxy. Against the recording test server,
// so that what went on the wire is what the tests check, and the sample service.
#include "cli/command_line.h"

#include "json/json_parser.h"
#include "json/json_text.h"
#include "tests/support/sample_service.h"
#include "tests/support/scripted_user.h"
#include "tests/support/song_folder.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace scripted;

test_support::SampleService& Service()
{
    static test_support::SampleService service(SAMPLE_SERVICE);
    return service;
}

std::vector<std::string> SongFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!test_support::IsIndexFile(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class RunOptions : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        uid_ = "cli" + name.substr(0, 20);
        folder_ = fs::temp_directory_path() / ("cli-options-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        in_ = std::tmpfile();
        quick_.pauses.assign(2, std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        std::fclose(out_);
        std::fclose(err_);
        std::fclose(in_);
        fs::remove_all(folder_);
    }

    int Run(cli::RunOptions options, const std::string& host)
    {
        if (!options.folder)
            options.folder = folder_;
        cli::RunSetting setting;
        setting.host = host;
        setting.defaultFolder = folder_ / "default";
        setting.output = cli::ConsoleControls::Output::Lines;
        setting.out = out_;
        setting.err = err_;
        setting.in = in_;
        setting.retries = &quick_;
        std::atomic<bool> cancel { false };
        return cli::RunCommandLine(options, setting, cancel);
    }
    static std::string Read(std::FILE* file)
    {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            text.push_back(static_cast<char>(c));
        return text;
    }

    /// A scripted user of the test server with these songs, each with its play page and bytes;
    /// a title in failing gets a 404 for its audio.
    void ScriptUser(const std::string& uid, const std::vector<Song>& songs, const std::string& nickname = "Fault Singer",
        const std::vector<std::string>& failing = {})
    {
        auto& server = test_support::TestServer::Instance();
        for (const Song& song : songs) {
            const std::string audio = "/cli/audio/" + song.shareId;
            server.Script("/play?s=" + song.shareId, { .body = PlayPage(server.HttpUrl(audio)) });
            if (std::find(failing.begin(), failing.end(), song.title) != failing.end())
                server.Script(audio, { .status = 404, .reason = "Not Found", .body = "gone" });
            else
                server.Script(audio, { .body = SongBytes(song.shareId, 2000) });
        }
        server.Script(HomepageTarget(uid, 1),
            { .body = Wrapped(HomepageJson(server.HttpUrl("/cli/avatar.png"), static_cast<int>(songs.size()), songs,
                  nickname)) });
    }

    std::string uid_;
    fs::path folder_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    std::FILE* in_ = nullptr;
    service::RetryPolicy quick_;
};

// Two users and one of them again by its homepage address: each user's songs in a folder
// named after the nickname, the repeated one looked up and saved once, the status the worst.
TEST_F(RunOptions, SeveralUsersGoIntoSubfoldersAndARepeatedOneIsDoneOnce)
{
    cli::RunOptions options;
    options.targets = { "demo10", "demo25", "https://" + Service().Host() + "/personal?uid=demo10" };
    EXPECT_EQ(Run(options, Service().Host()), cli::SomeFailed) << Read(err_);
    EXPECT_EQ(SongFiles(folder_ / "十首先生").size(), 10u);
    EXPECT_EQ(SongFiles(folder_ / "示例歌手小满").size(), 24u);
    const std::string out = Read(out_);
    EXPECT_EQ(Count(out, "用户：十首先生"), 1u) << out;
    EXPECT_EQ(Count(out, "用户：示例歌手小满"), 1u) << out;
}

// A user without songs gets no empty folder of their own.
TEST_F(RunOptions, AUserWithoutSongsGetsNoSubfolder)
{
    cli::RunOptions options;
    options.targets = { "demo10", "demo0" };
    EXPECT_EQ(Run(options, Service().Host()), cli::AllSaved) << Read(err_);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder_))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string> { "十首先生" });
}

TEST_F(RunOptions, NoSubfoldersPutsEveryUserInTheOneFolder)
{
    cli::RunOptions options;
    options.targets = { "demo10", "demo0" };
    options.subfolders = false;
    EXPECT_EQ(Run(options, Service().Host()), cli::AllSaved) << Read(err_);
    EXPECT_EQ(SongFiles(folder_).size(), 10u);
}

// A batch file on standard input, with a comment, a blank line and an unknown user: the
// others are saved, and the unknown user makes the status 2.
TEST_F(RunOptions, ABatchFileOnStandardInputAndTheWorstStatus)
{
    std::fputs("# my singers\ndemo10\n\nnosuchuser   # a slip\n", in_);
    std::rewind(in_);
    cli::RunOptions options;
    options.batchFiles = { "-" };
    EXPECT_EQ(Run(options, Service().Host()), cli::BadRequest);
    EXPECT_EQ(SongFiles(folder_ / "十首先生").size(), 10u);
    EXPECT_NE(Read(err_).find("uid输入错误"), std::string::npos);
}

// A garbage entry anywhere is found before the first request: nothing is saved.
TEST_F(RunOptions, AGarbageAddressEndsTheRunBeforeAnyRequest)
{
    auto& server = test_support::TestServer::Instance();
    ScriptUser(uid_, { { "One", uid_ + "a" } });
    const std::size_t before = server.Requests().size();
    cli::RunOptions options;
    options.targets = { uid_, "https://video.example.org/watch?v=1" };
    EXPECT_EQ(Run(options, ServerHost()), cli::BadRequest);
    EXPECT_EQ(server.Requests().size(), before);
    EXPECT_NE(Read(err_).find("https://video.example.org/watch?v=1"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_));
}

// A play-page address pasted as it is: that one song, titled from its page.
TEST_F(RunOptions, APlayPageAddressSavesThatOneSong)
{
    cli::RunOptions options;
    options.targets = { "https://" + Service().Host() + "/play?s=d10s03" };
    EXPECT_EQ(Run(options, Service().Host()), cli::AllSaved) << Read(err_);
    EXPECT_EQ(SongFiles(folder_), std::vector<std::string> { "夏夜的第三颗星.m4a" });
}

TEST_F(RunOptions, ASimulationListsTheSongsAndWritesAndFetchesNothing)
{
    auto& server = test_support::TestServer::Instance();
    const std::vector<Song> songs = { { "First Song", uid_ + "1" }, { "Second Song", uid_ + "2" } };
    ScriptUser(uid_, songs);
    cli::RunOptions options;
    options.targets = { uid_ };
    options.simulate = true;
    EXPECT_EQ(Run(options, ServerHost()), cli::AllSaved) << Read(err_);
    const std::string out = Read(out_);
    EXPECT_NE(out.find("1. First Song  " + server.HttpUrl("/cli/audio/" + uid_ + "1")), std::string::npos) << out;
    EXPECT_NE(out.find("2. Second Song  " + server.HttpUrl("/cli/audio/" + uid_ + "2")), std::string::npos) << out;
    for (const Song& song : songs) {
        EXPECT_EQ(server.RequestsFor("/play?s=" + song.shareId).size(), 1u) << "the list is made";
        EXPECT_EQ(server.RequestsFor("/cli/audio/" + song.shareId).size(), 0u) << "no audio request";
    }
    EXPECT_FALSE(fs::exists(folder_)) << "nothing written, not even the folder";
}

// What a script reads: one JSON object a line, for a saved, a failed and an already-saved song
// and for the user, each with the documented members; nothing else on the output.
TEST_F(RunOptions, JsonLinesCarryEachSongAndTheUser)
{
    const std::vector<Song> songs = { { "Kept", uid_ + "k" }, { "Broken", uid_ + "b" }, { "Fresh", uid_ + "f" } };
    ScriptUser(uid_, { songs[0] });
    cli::RunOptions options;
    options.targets = { uid_ };
    ASSERT_EQ(Run(options, ServerHost()), cli::AllSaved) << Read(err_);
    ScriptUser(uid_, songs, "Fault Singer", { "Broken" });
    std::rewind(out_);
    ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);

    options.json = true;
    EXPECT_EQ(Run(options, ServerHost()), cli::SomeFailed);
    std::map<std::string, json::JsonValue> songsByTitle;
    json::JsonValue user;
    const std::string out = Read(out_);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        const QString line = QString::fromUtf8(out.substr(start, end - start));
        start = end + 1;
        ++lines;
        const json::JsonParseResult parsed = json::ParseJson(line.toStdU16String());
        ASSERT_TRUE(parsed.ok) << line.toStdString();
        const json::JsonObject* object = parsed.value.Object();
        ASSERT_NE(object, nullptr);
        const json::JsonValue* type = object->Find(u"type");
        ASSERT_NE(type, nullptr);
        if (*type->String() == u"user") {
            user = parsed.value;
            continue;
        }
        for (const char16_t* member : { u"uid", u"serial", u"title", u"shareId", u"address", u"status", u"file", u"size",
                 u"reason" })
            EXPECT_NE(object->Find(member), nullptr) << line.toStdString();
        songsByTitle[QString::fromStdU16String(*object->Find(u"title")->String()).toStdString()] = parsed.value;
    }
    EXPECT_EQ(lines, 4u) << out;
    const auto member = [](const json::JsonValue& value, const char16_t* name) { return *value.Object()->Find(name); };
    const auto text = [&](const json::JsonValue& value, const char16_t* name) {
        const json::Utf16* string = member(value, name).String();
        return string == nullptr ? std::string("<not a string>") : QString::fromStdU16String(*string).toStdString();
    };
    ASSERT_EQ(songsByTitle.size(), 3u);
    EXPECT_EQ(text(songsByTitle["Kept"], u"status"), "already-saved");
    EXPECT_EQ(text(songsByTitle["Fresh"], u"status"), "saved");
    EXPECT_EQ(text(songsByTitle["Fresh"], u"file"), "Fresh.m4a");
    EXPECT_EQ(member(songsByTitle["Fresh"], u"size").Number(), 2000);
    EXPECT_EQ(text(songsByTitle["Fresh"], u"shareId"), uid_ + "f");
    EXPECT_TRUE(member(songsByTitle["Fresh"], u"reason").IsNullOrMissing());
    EXPECT_EQ(text(songsByTitle["Broken"], u"status"), "failed");
    EXPECT_NE(text(songsByTitle["Broken"], u"reason").find("404"), std::string::npos);
    EXPECT_TRUE(member(songsByTitle["Broken"], u"file").IsNullOrMissing());
    ASSERT_NE(user.Object(), nullptr) << out;
    EXPECT_EQ(text(user, u"uid"), uid_);
    EXPECT_EQ(text(user, u"nickname"), "Fault Singer");
    EXPECT_EQ(member(user, u"saved").Number(), 1);
    EXPECT_EQ(member(user, u"failed").Number(), 1);
    EXPECT_EQ(member(user, u"alreadySaved").Number(), 1);
    EXPECT_EQ(member(user, u"status").Number(), cli::SomeFailed);
}

// -v: each request with its status and time, and the failed song's reason, on the error output.
TEST_F(RunOptions, VerboseTellsEachRequestAndWhyASongFailed)
{
    auto& server = test_support::TestServer::Instance();
    ScriptUser(uid_, { { "Broken", uid_ + "b" } }, "Fault Singer", { "Broken" });
    cli::RunOptions options;
    options.targets = { uid_ };
    options.verbose = true;
    EXPECT_EQ(Run(options, ServerHost()), cli::SomeFailed);
    const std::string err = Read(err_);
    EXPECT_NE(err.find("GET " + server.HttpsUrl(HomepageTarget(uid_, 1)) + " → 200"), std::string::npos) << err;
    EXPECT_NE(err.find("GET " + server.HttpUrl("/cli/audio/" + uid_ + "b") + " → 404"), std::string::npos) << err;
    EXPECT_NE(err.find(" ms"), std::string::npos) << err;
    EXPECT_NE(err.find("songsaver: Broken：下载失败"), std::string::npos) << err;
}

// A hostile nickname and title reach the console escaped.
TEST_F(RunOptions, ControlBytesInANicknameAndATitleAreShownEscaped)
{
    ScriptUser(uid_, { { "Bad\\u001b[2JTitle", uid_ + "x" } }, "Nick\\u001b]0;owned\\u0007");
    cli::RunOptions options;
    options.targets = { uid_ };
    options.simulate = true;
    EXPECT_EQ(Run(options, ServerHost()), cli::AllSaved) << Read(err_);
    const std::string out = Read(out_);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("用户：Nick\\x1B]0;owned\\x07"), std::string::npos) << out;
    EXPECT_NE(out.find("1. Bad\\x1B[2JTitle"), std::string::npos) << out;
}

// --proxy reaches every request of the run: the lookup, the avatar, the pages and the audio
// all arrive at the proxy (https ones as a CONNECT), none straight at the server.
TEST_F(RunOptions, AProxyCarriesEveryRequest)
{
    auto& server = test_support::TestServer::Instance();
    server.AllowProxyWithoutCredentials();
    ScriptUser(uid_, { { "Through", uid_ + "t" } });
    const std::size_t before = server.Requests().size();
    cli::RunOptions options;
    options.targets = { uid_ };
    options.proxy = "http://" + server.ProxyAddress();
    EXPECT_EQ(Run(options, ServerHost()), cli::AllSaved) << Read(err_);
    const std::vector<test_support::RecordedRequest> all = server.Requests();
    std::vector<std::string> viaProxy;
    for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i].listener == "proxy")
            viaProxy.push_back(all[i].requestLine);
    }
    const std::string https = "CONNECT 127.0.0.1:" + std::to_string(server.HttpsPort());
    EXPECT_TRUE(std::any_of(viaProxy.begin(), viaProxy.end(), [&](const std::string& line) { return line.starts_with(https); }))
        << "the service's pages through a tunnel";
    for (const std::string& target : { "/cli/audio/" + uid_ + "t", std::string("/cli/avatar.png") }) {
        EXPECT_TRUE(std::any_of(viaProxy.begin(), viaProxy.end(),
            [&](const std::string& line) { return line == "GET " + server.HttpUrl(target) + " HTTP/1.1"; }))
            << target;
    }
    // Every plain http request the server saw was one the proxy forwarded (in absolute form at
    // the proxy); none went around it.
    std::size_t atServer = 0;
    std::size_t forwarded = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
        atServer += all[i].listener == "http" ? 1 : 0;
        forwarded += all[i].listener == "proxy" && all[i].requestLine.starts_with("GET http://") ? 1 : 0;
    }
    EXPECT_EQ(atServer, forwarded);
}

} // namespace
