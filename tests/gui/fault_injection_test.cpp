// SPDX-License-Identifier: MIT
// Faults injected at every request the program makes and at the file system, seen through the
// real program: real widgets on the offscreen platform, the loopback test server, real folders.
// Whatever goes wrong, the program must not crash or hang, must write nothing outside the
// download folder, must keep the user's own files, and must mark each failed song "下载失败".
#include "flows/service_routines.h"
#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "flows/user_lookup.h"

#include "service/homepage.h"
#include "service/request_pool.h"
#include "tests/support/scripted_user.h"
#include "test_support.h"
#include "tests/support/allocation_limit.h"
#include "tests/support/test_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using guitest::PumpUntil;
using test_support::Reply;
using test_support::TestServer;
using namespace scripted;

constexpr int StatusColumn = 3;
constexpr int AddressColumn = 2;
const QString Failed = QString::fromUtf8("下载失败");
const QString Done = QString::fromUtf8("下载完成");
const QString Waiting = QString::fromUtf8("等待下载");
const QStringList UnknownUser { QString::fromUtf8("uid输入错误，请重新输入！"), QString::fromUtf8("该用户没有歌曲") };

void AppendChunk(std::string& png, const char* type, const std::string& data)
{
    const auto be32 = [&png](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + data;
    png += typed;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

/// A well-formed PNG whose header claims width x height pixels but that carries almost no data.
std::string PngClaiming(std::uint32_t width, std::uint32_t height)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (const std::uint32_t value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((value >> shift) & 0xFF));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    AppendChunk(png, "IHDR", header);
    // Pixel data for at most a small picture: a huge claim is refused on its header alone.
    const std::uint32_t rows = std::min<std::uint32_t>(height, 64);
    const std::string raw(static_cast<std::size_t>(rows) * (1 + 3 * std::min<std::uint32_t>(width, 64)), '\0');
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
        static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", "");
    return png;
}

/// One program bound to the test server, with retries that do not pause, messages recorded and
/// a download folder inside a root of its own (so that anything written beside it shows).
class FaultInjection : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("faults-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root_);
        folder_ = root_ / "songs";
        fs::create_directories(folder_);
        // Parameterised names hold "/", which the address would carry percent-encoded.
        uid_ = "fault-" + name;
        std::replace(uid_.begin(), uid_.end(), '/', '-');
        retries_.pauses = { std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0) };
        MakeProgram(ServerHost());
    }
    void TearDown() override
    {
        program_.reset();
        fs::remove_all(root_);
    }

    void MakeProgram(const std::string& host)
    {
        program_.reset();
        host_ = host;
        flows::HandlerRoutines routines;
        routines.lookUpUser = [this](const text::Text& uid, const std::atomic<bool>& cancel) {
            return flows::UserLookup(program_->State(), program_->Controls(), host_, lookupDeadline_, retries_)(
                uid, cancel);
        };
        routines.collectSongs = [this](const std::atomic<bool>& cancel) {
            flows::CollectSongs(program_->State(), program_->Controls(), host_, cancel, retries_, requestsInFlight_);
        };
        routines.downloadSongs = [this](const std::atomic<bool>& cancel) {
            flows::DownloadSongs(program_->Controls(), folder_, cancel, retries_, requestsInFlight_);
        };
        gui::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages_.append(message); };
        hooks.routines = std::move(routines);
        program_ = std::make_unique<gui::Program>(std::move(hooks));
        Window().FolderBox()->setText(QString::fromStdString(folder_.string()));
    }

    gui::MainWindow& Window() { return program_->Window(); }

    /// The one message of a lookup that got no answer naming a user, with the host asked.
    QStringList NoAnswer(const std::string& reason) const
    {
        return { QString::fromStdString("无法连接服务：" + reason + "（" + host_ + "）") };
    }

    /// Scripts a user of one page: the lookup and the collection both get this answer.
    void ScriptUser(const std::vector<Song>& songs, const std::string& avatar = "")
    {
        server_.Script(HomepageTarget(uid_, 1),
            { .body = Wrapped(HomepageJson(avatar.empty() ? server_.HttpUrl("/fault/avatar.png") : avatar,
                  static_cast<int>(songs.size()), songs)) });
    }
    void Query()
    {
        messages_.clear();
        Window().UidBox()->setText(QString::fromStdString(uid_));
        guitest::LookUpAndWait(*program_);
    }
    void Collect() { guitest::CollectAndWait(*program_); }
    void Download() { guitest::DownloadAndWait(*program_); }
    QString Cell(int row, int column) { return guitest::CellText(Window(), row, column); }
    std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    /// The names in the download folder but its index; fails the test for anything written
    /// beside the folder.
    std::vector<std::string> FolderEntries()
    {
        for (const auto& entry : fs::directory_iterator(root_))
            EXPECT_EQ(entry.path(), folder_) << "written outside the download folder";
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            if (!guitest::IsIndexFile(entry.path().filename().string()))
                names.push_back(fs::relative(entry.path(), folder_).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    service::RetryPolicy retries_;
    int requestsInFlight_ = service::RequestsInFlight;
    std::chrono::milliseconds lookupDeadline_ = flows::LookupRequestDeadline;
    TestServer& server_ = TestServer::Instance();
    std::string host_;
    fs::path root_;
    fs::path folder_;
    std::string uid_;
    QStringList messages_;
    std::unique_ptr<gui::Program> program_;
};

// The lookup: whatever keeps an answer that names a user from coming is one message saying
// the service could not be reached and why (with the host), never the two wrong-UID messages,
// and the lookup leaves what the window showed as it was. A passing fault is tried again.
struct HomepageFault {
    const char* name;
    Reply reply;
    const char* reason;
    std::size_t requests;
};

void PrintTo(const HomepageFault& c, std::ostream* os)
{
    *os << c.name;
}

class LookupFault : public FaultInjection, public testing::WithParamInterface<HomepageFault> { };

TEST_P(LookupFault, SaysTheServiceCouldNotBeReachedAndWhy)
{
    Reply reply = GetParam().reply;
    const std::string target = HomepageTarget(uid_, 1);
    if (reply.status == 302)
        reply.headerLines = { "Location: " + target };
    server_.Script(target, reply);
    const QSize avatarBefore = Window().AvatarBox()->pixmap().size();

    Query();

    EXPECT_EQ(messages_, NoAnswer(GetParam().reason));
    EXPECT_EQ(program_->State().pageCount, 0);
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), avatarBefore);
    EXPECT_EQ(server_.RequestsFor(target).size(), GetParam().requests);
}

const std::string GoodUser = Wrapped(HomepageJson("http://127.0.0.1:1/a.png", 3, {}));

INSTANTIATE_TEST_SUITE_P(App, LookupFault,
    testing::Values(HomepageFault { "NotFound", { .status = 404, .reason = "Not Found", .body = "<html>gone</html>" },
                        "HTTP 404", 1 },
        HomepageFault {
            "ServerError", { .status = 500, .reason = "Internal Server Error", .body = "oops" }, "HTTP 500", 4 },
        HomepageFault { "ResetMidBody", { .body = GoodUser, .resetAfter = 30 }, "连接中断", 4 },
        HomepageFault { "NotJson", { .body = Wrapped("<html>maintenance</html>") }, "回答无法读取", 1 },
        HomepageFault { "CutShort", { .body = GoodUser.substr(0, GoodUser.size() / 2) }, "回答无法读取", 1 },
        HomepageFault { "CutShortAgainstItsLength",
            { .headerLines = { "Content-Length: " + std::to_string(GoodUser.size()) },
                .body = GoodUser.substr(0, 40),
                .autoLength = false,
                .close = true },
            "连接中断", 4 },
        HomepageFault { "WrapperOneByteLonger", { .body = "x" + GoodUser }, "回答无法读取", 1 },
        HomepageFault { "WrapperOneByteShorter", { .body = GoodUser.substr(1) }, "回答无法读取", 1 },
        HomepageFault {
            "NoWrapper", { .body = HomepageJson("http://127.0.0.1:1/a.png", 3, {}) }, "回答无法读取", 1 },
        // Each try follows the loop to the limit of redirects.
        HomepageFault { "RedirectLoop", { .status = 302, .reason = "Found" }, "重定向次数过多", 21 },
        HomepageFault { "OverTheCap", { .body = std::string(service::MaxAnswerBytes + 1, ' ') }, "回答过大", 1 }),
    [](const testing::TestParamInfo<HomepageFault>& info) { return std::string(info.param.name); });

TEST_F(FaultInjection, ARefusedLookupSaysTheServiceCouldNotBeReached)
{
    MakeProgram("127.0.0.1:1");
    const QSize avatarBefore = Window().AvatarBox()->pixmap().size();
    Query();
    EXPECT_EQ(messages_, NoAnswer("连接被拒绝"));
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), avatarBefore);
}

// A lookup that found a user, then one that got no answer: the window still shows the user it
// found, with its songs' count, since nothing was learnt about the new UID.
TEST_F(FaultInjection, ALookupWithoutAnAnswerLeavesTheFoundUserShown)
{
    ScriptUser({ { "One", "one" } });
    Query();
    ASSERT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
    const QString nickname = Window().NicknameBox()->text();
    const QSize avatar = Window().AvatarBox()->pixmap().size();

    server_.Script(HomepageTarget(uid_, 1), { .status = 503, .reason = "Service Unavailable" });
    Query();
    EXPECT_EQ(messages_, QStringList { QString::fromStdString("服务繁忙：HTTP 503（" + host_ + "）") });
    EXPECT_EQ(Window().NicknameBox()->text(), nickname);
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), avatar);
    EXPECT_EQ(program_->State().songTotal, 1);
}

// An answer that came and names no user is still the wrong UID, with the window's two messages.
TEST_F(FaultInjection, AnAnswerNamingNoUserIsStillAWrongUid)
{
    server_.Script(HomepageTarget(uid_, 1), { .body = Wrapped(HomepageJson("", 0, {})) });
    Query();
    EXPECT_EQ(messages_, UnknownUser);
}

// The lookup is tried again like any request: a 503 or a 429 that passes is the user found.
TEST_F(FaultInjection, ALookupThatPassesOnALaterTryFindsTheUser)
{
    const std::string target = HomepageTarget(uid_, 1);
    const std::vector<std::pair<const char*, Reply>> firstAnswers {
        { "503", { .status = 503, .reason = "Service Unavailable" } },
        { "429", { .status = 429, .reason = "Too Many Requests", .headerLines = { "Retry-After: 1" } } },
    };
    for (const auto& [name, first] : firstAnswers) {
        server_.Clear();
        server_.Script(target, first);
        std::vector<std::chrono::milliseconds> pauses;
        retries_.wait = [&](std::chrono::milliseconds pause, const std::atomic<bool>*) {
            pauses.push_back(pause);
            ScriptUser({ { "One", "one" } });
            return true;
        };
        Query();
        EXPECT_TRUE(messages_.isEmpty()) << name << ": " << messages_.join("|").toStdString();
        EXPECT_EQ(program_->State().songTotal, 1) << name;
        EXPECT_EQ(server_.RequestsFor(target).size(), 2u) << name;
        ASSERT_EQ(pauses.size(), 1u) << name;
        if (std::string(name) == "429") {
            EXPECT_EQ(pauses.front(), std::chrono::seconds(1)) << "the pause the service asked for";
        }
    }
}

// The avatar: any fault, and a picture whose header claims more pixels than any screen, give
// the one black pixel instead of a picture.
TEST_F(FaultInjection, AvatarFaultsShowTheBlackPixel)
{
    const std::vector<std::pair<const char*, Reply>> faults {
        { "404", { .status = 404, .reason = "Not Found", .body = "no picture" } },
        { "500", { .status = 500, .reason = "Internal Server Error", .body = "oops" } },
        { "reset", { .body = PngClaiming(56, 56) + std::string(5000, '\0'), .resetAfter = 20 } },
        { "huge", { .body = PngClaiming(60000, 60000) } },
        { "overcap", { .body = PngClaiming(56, 56) + std::string(service::MaxAnswerBytes, '\0') } },
        { "loop", { .status = 302, .reason = "Found", .headerLines = { "Location: /fault/avatar/loop" } } },
        // A byte every 100 ms, above the stall limit: only the lookup's deadline ends it.
        { "drip", { .body = PngClaiming(56, 56), .dripEveryMs = 100 } },
    };
    lookupDeadline_ = std::chrono::milliseconds(1000);
    for (const auto& [name, reply] : faults) {
        const std::string target = std::string("/fault/avatar/") + name;
        server_.Script(target, reply);
        ScriptUser({ { "One", "one" } }, server_.HttpUrl(target));
        Query();
        EXPECT_TRUE(messages_.isEmpty()) << name << ": " << messages_.join("|").toStdString();
        EXPECT_EQ(Window().AvatarBox()->pixmap().size(), QSize(1, 1)) << name;
        EXPECT_EQ(Window().NicknameBox()->text(), QString("Fault Singer")) << name;
    }
    ScriptUser({ { "One", "one" } }, "http://127.0.0.1:1/refused.png");
    Query();
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), QSize(1, 1)) << "refused";

    // The same kind of picture with an honest header is shown: the black pixel above is the
    // fault's doing, not the picture's.
    server_.Script("/fault/avatar/honest", { .body = PngClaiming(40, 30) });
    ScriptUser({ { "One", "one" } }, server_.HttpUrl("/fault/avatar/honest"));
    Query();
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), QSize(56, 56));
}

// Retries cost nothing where nothing goes wrong: with the program's own policy, a whole run
// sends exactly the requests a run without retries sends.
TEST_F(FaultInjection, AHealthyRunSendsEachRequestOnce)
{
    retries_ = service::StandardRetries();
    std::vector<Song> page1;
    std::vector<Song> page2;
    for (int n = 1; n <= 12; ++n) {
        const std::string id = "healthy" + std::to_string(n);
        (n <= 10 ? page1 : page2).push_back({ "Healthy " + std::to_string(n), id });
        server_.Script("/play?s=" + id, { .body = PlayPage(server_.HttpUrl("/fault/audio/" + id)) });
        server_.Script("/fault/audio/" + id, { .body = SongBytes(id, 3000) });
    }
    const std::string avatar = server_.HttpUrl("/fault/avatar/healthy");
    server_.Script(HomepageTarget(uid_, 1), { .body = Wrapped(HomepageJson(avatar, 12, page1)) });
    server_.Script(HomepageTarget(uid_, 2), { .body = Wrapped(HomepageJson(avatar, 12, page2)) });
    const std::size_t before = server_.Requests().size();

    Query();
    Collect();
    Download();

    EXPECT_EQ(server_.Requests().size() - before, 1u + 1u + 1u + 12u + 12u)
        << "avatar, lookup (its page 1 is the collection's), page 2, play pages, songs";
    EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 1)).size(), 1u) << "the lookup's, which the collection reads";
    EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 2)).size(), 1u);
    for (int n = 1; n <= 12; ++n) {
        const std::string id = "healthy" + std::to_string(n);
        EXPECT_EQ(server_.RequestsFor("/play?s=" + id).size(), 1u) << id;
        EXPECT_EQ(server_.RequestsFor("/fault/audio/" + id).size(), 1u) << id;
        EXPECT_EQ(Cell(n - 1, StatusColumn), Done) << id;
    }
}

// The collection and the download: every song meets another fault at its play page or its audio.
struct SongFault {
    const char* name;
    /// The play page's answer; its body is made to name the audio when left empty.
    Reply page;
    /// The audio's answer; a "Location" of "loop" becomes a redirect to itself.
    Reply audio;
    /// Whether the address is found; without one the row says why and is not fetched.
    bool addressFound;
    bool downloads;
    /// The row's status once the download has ended: what a user reads as the reason.
    const char* status;
};

TEST_F(FaultInjection, EachFailedSongIsMarkedAndNoFileIsDestroyed)
{
    const std::string audioBody = SongBytes("audio", 150000);
    const std::string bigPage = PlayPage("http://a.example.test/x") + std::string(service::MaxAnswerBytes, ' ');
    const std::vector<SongFault> faults {
        { "healthy", {}, { .body = audioBody }, true, true, "下载完成" },
        { "page404", { .status = 404, .reason = "Not Found", .body = "gone" }, {}, false, false, "解析失败：HTTP 404" },
        { "page500", { .status = 500, .reason = "Internal Server Error", .body = "oops" }, {}, false, false,
            "解析失败：HTTP 500" },
        { "pageReset", { .body = std::string(3000, ' '), .resetAfter = 10 }, {}, false, false, "解析失败：连接中断" },
        { "pageOverCap", { .body = bigPage }, {}, false, false, "解析失败：回答过大" },
        { "pageLoop", { .status = 302, .reason = "Found", .headerLines = { "Location: /play?s=pageLoop" } }, {}, false,
            false, "解析失败：重定向次数过多" },
        { "pageWithout", { .body = "<html>no address here</html>" }, {}, false, false, "解析失败：播放页没有音频地址" },
        { "audio404", {}, { .status = 404, .reason = "Not Found", .body = "gone" }, true, false, "下载失败：HTTP 404（经不加密的 http）" },
        { "audio500", {}, { .status = 500, .reason = "Internal Server Error", .body = "oops" }, true, false,
            "下载失败：HTTP 500（经不加密的 http）" },
        { "audioReset", {}, { .body = audioBody, .resetAfter = 60000 }, true, false, "下载失败：连接中断（经不加密的 http）" },
        { "audioCutShort", {},
            { .headerLines = { "Content-Length: 150000" },
                .body = audioBody.substr(0, 1000),
                .autoLength = false,
                .close = true },
            true, false, "下载失败：连接中断（经不加密的 http）" },
        { "audioPage", {}, { .headerLines = { "Content-Type: text/html" }, .body = "<html>sorry</html>" }, true, false,
            "下载失败：不是音频（text/html）（经不加密的 http）" },
    };
    std::vector<Song> songs;
    for (const SongFault& fault : faults) {
        songs.push_back({ fault.name, fault.name });
        Reply page = fault.page;
        if (page.body.empty() && page.status == 200)
            page.body = PlayPage(server_.HttpUrl(std::string("/fault/audio/") + fault.name));
        server_.Script(std::string("/play?s=") + fault.name, page);
        server_.Script(std::string("/fault/audio/") + fault.name, fault.audio);
    }
    ScriptUser(songs);
    // The user's own files under the names that failing songs would take.
    std::ofstream(folder_ / "audio500.m4a") << "the user's own recording";
    std::ofstream(folder_ / "audioReset.m4a") << "another of the user's files";

    Query();
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), static_cast<int>(faults.size()));
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(!Cell(row, AddressColumn).isEmpty(), faults[i].addressFound) << faults[i].name;
        EXPECT_EQ(Cell(row, StatusColumn).startsWith("解析失败"), !faults[i].addressFound) << faults[i].name;
    }
    Download();

    for (std::size_t i = 0; i < faults.size(); ++i)
        EXPECT_EQ(Cell(static_cast<int>(i), StatusColumn), QString::fromUtf8(faults[i].status)) << faults[i].name;
    EXPECT_EQ(FolderEntries(), (std::vector<std::string> { "audio500.m4a", "audioReset.m4a", "healthy.m4a" }));
    EXPECT_EQ(Read(folder_ / "healthy.m4a"), audioBody);
    EXPECT_EQ(Read(folder_ / "audio500.m4a"), "the user's own recording");
    EXPECT_EQ(Read(folder_ / "audioReset.m4a"), "another of the user's files");
    // Transient faults were tried four times, permanent ones once.
    EXPECT_EQ(server_.RequestsFor("/play?s=page500").size(), 4u);
    EXPECT_EQ(server_.RequestsFor("/play?s=pageReset").size(), 4u);
    EXPECT_EQ(server_.RequestsFor("/play?s=page404").size(), 1u);
    EXPECT_EQ(server_.RequestsFor("/fault/audio/audio500").size(), 4u);
    EXPECT_EQ(server_.RequestsFor("/fault/audio/audioCutShort").size(), 4u);
    EXPECT_EQ(server_.RequestsFor("/fault/audio/audio404").size(), 1u);
    EXPECT_EQ(server_.RequestsFor("/fault/audio/healthy").size(), 1u);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
}

TEST_F(FaultInjection, RefusedAudioAndRedirectLoopsFailTheirRows)
{
    server_.Script("/play?s=refused", { .body = PlayPage("http://127.0.0.1:1/song.m4a") });
    server_.Script("/play?s=loop", { .body = PlayPage(server_.HttpUrl("/fault/audio/loop")) });
    server_.Script(
        "/fault/audio/loop", { .status = 302, .reason = "Found", .headerLines = { "Location: /fault/audio/loop" } });
    server_.Script("/play?s=file", { .body = PlayPage("file:///etc/passwd") });
    ScriptUser({ { "refused", "refused" }, { "loop", "loop" }, { "file", "file" } });
    Query();
    Collect();
    Download();
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(Cell(row, StatusColumn).startsWith(Failed)) << row;
    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_EQ(server_.RequestsFor("/fault/audio/loop").size(), 21u) << "one try of 20 redirects, not four";
}

// A homepage page of the collection that fails gives no rows; the walk goes on past it and
// asks for the failed one once more at its end.
TEST_F(FaultInjection, AFailedHomepagePageInTheCollectionIsSkipped)
{
    std::vector<Song> first;
    std::vector<Song> second;
    for (int i = 1; i <= 10; ++i)
        first.push_back({ "First " + std::to_string(i), "first" + std::to_string(i) });
    second.push_back({ "Second", "second" });
    for (const Song& song : first)
        server_.Script(
            "/play?s=" + song.shareId, { .body = PlayPage(server_.HttpUrl("/fault/audio/" + song.shareId)) });
    server_.Script("/play?s=second", { .body = PlayPage(server_.HttpUrl("/fault/audio/second")) });
    const std::string page1 = HomepageTarget(uid_, 1);
    const std::string page2 = HomepageTarget(uid_, 2);
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    server_.Script(page1, { .body = Wrapped(HomepageJson(avatar, 11, first)) });
    server_.Script(page2, { .body = Wrapped(HomepageJson(avatar, 11, second)) });
    Query();
    ASSERT_EQ(program_->State().pageCount, 2);

    // From now on page 2 is reset every time: four tries, then nothing to read, and the same
    // again at the end of the walk. (Page 1 is the lookup's.)
    server_.Script(page2, { .body = Wrapped(HomepageJson(avatar, 11, second)), .resetAfter = 50 });
    const std::size_t before = server_.RequestsFor(page2).size();
    Collect();

    EXPECT_EQ(server_.RequestsFor(page2).size() - before, 4u + 4u);
    ASSERT_EQ(Window().SongList()->rowCount(), 10);
    EXPECT_EQ(Window().SongList()->item(9, 1)->text(), QString("First 10"));
    EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第2页，解析完成（1页失败）"));
}

// An answer without a song list in the middle of a walk: the pages after it are collected, the
// failed page is asked again at the end, and its rows, when it answers then, come last.
TEST_F(FaultInjection, AnErrorPageDoesNotEndTheWalk)
{
    const struct {
        const char* name;
        std::string answer;
    } errorPages[] = {
        { "busy", Wrapped(R"({"code":-1,"msg":"system busy","data":{}})") },
        { "notJson", Wrapped("<html>maintenance</html>") },
        { "noData", Wrapped(R"({"code":-1})") },
        { "listNotAnArray", Wrapped(R"({"code":0,"data":{"ugc_total_count":25,"ugclist":"none"}})") },
        { "emptyBody", "" },
    };
    const std::string baseUid = uid_;
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    for (const bool recovers : { false, true }) {
        for (const auto& errorPage : errorPages) {
            const std::string label = std::string(errorPage.name) + (recovers ? "-recovers" : "");
            uid_ = baseUid + "-" + label;
            std::vector<std::string> targets;
            std::vector<std::string> answers;
            for (int page = 1, first = 1; page <= 3; ++page) {
                std::vector<Song> songs;
                for (int n = first; n < first + (page < 3 ? 10 : 5); ++n) {
                    const std::string id = uid_ + "-" + std::to_string(n);
                    songs.push_back({ "Song " + std::to_string(n), id });
                    server_.Script("/play?s=" + id, { .body = PlayPage(server_.HttpUrl("/fault/audio/" + id)) });
                }
                first += static_cast<int>(songs.size());
                targets.push_back(HomepageTarget(uid_, page));
                answers.push_back(Wrapped(HomepageJson(avatar, 25, songs)));
                server_.Script(targets.back(), { .body = answers.back() });
            }
            Query();
            ASSERT_EQ(program_->State().pageCount, 3) << label;
            Window().SongList()->setRowCount(0);
            server_.Script(targets[1], { .body = errorPage.answer });
            const std::string busy = "/play?s=" + uid_ + "-21";
            if (recovers) {
                // The first play page of page 3 is busy once; page 2 answers from its pause on,
                // so that its second ask, at the end of the walk, finds the songs.
                server_.Script(busy, { .status = 503, .reason = "Busy" });
                retries_.wait = [&](std::chrono::milliseconds, const std::atomic<bool>*) {
                    server_.Script(targets[1], { .body = answers[1] });
                    server_.Script(busy, { .body = PlayPage(server_.HttpUrl("/fault/audio/x")) });
                    return true;
                };
            }
            Collect();
            retries_.wait = nullptr;

            EXPECT_EQ(server_.RequestsFor(targets[1]).size(), 2u) << label << ": once in the walk, once at its end";
            EXPECT_EQ(server_.RequestsFor(targets[2]).size(), 1u) << label;
            EXPECT_EQ(server_.RequestsFor(busy).size(), recovers ? 2u : 1u) << label;
            std::vector<int> numbers;
            for (int row = 0; row < Window().SongList()->rowCount(); ++row)
                numbers.push_back(Cell(row, 1).mid(5).toInt());
            std::vector<int> expected;
            for (int n = 1; n <= 10; ++n)
                expected.push_back(n);
            for (int n = 21; n <= 25; ++n)
                expected.push_back(n);
            if (recovers)
                for (int n = 11; n <= 20; ++n)
                    expected.push_back(n);
            EXPECT_EQ(numbers, expected) << label;
            EXPECT_EQ(Window().StatusText()->text(),
                QString::fromUtf8(recovers ? "第3页，解析完成" : "第3页，解析完成（1页失败）"))
                << label;
            EXPECT_EQ(program_->State().pageCursor, 4) << label;
        }
    }
}

// A page whose song list is present and empty ends the walk, whatever the total says.
TEST_F(FaultInjection, AnEmptySongListEndsTheWalk)
{
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    server_.Script("/play?s=empty-list-1", { .body = PlayPage(server_.HttpUrl("/fault/audio/e")) });
    server_.Script(
        HomepageTarget(uid_, 1), { .body = Wrapped(HomepageJson(avatar, 2147483647, { { "Only", "empty-list-1" } })) });
    server_.Script(HomepageTarget(uid_, 2), { .body = Wrapped(HomepageJson(avatar, 2147483647, {})) });
    Query();
    Collect();
    EXPECT_EQ(Window().SongList()->rowCount(), 1);
    EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 2)).size(), 1u);
    EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 3)).size(), 0u);
    EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第2页，解析完成"));
    EXPECT_EQ(program_->State().pageCursor, program_->State().pageCount + 1);
}

// A total of 2,147,483,647 songs whose later pages fail: the walk stops after
// FailedPagesBeforeStop failed pages in a row, and a later collection asks again from the first
// of them. Pages before the failing run that failed alone are asked again before the stop.
TEST_F(FaultInjection, FailedPagesInARowStopTheWalk)
{
    const struct {
        const char* name;
        Reply fault;
        /// Tries of each page of the failing run, in order.
        std::vector<std::size_t> tries;
    } faults[] = {
        { "notFound", { .status = 404, .reason = "Not Found", .body = "not found" }, { 1, 1, 1 } },
        { "busy", { .body = Wrapped(R"({"code":-1,"msg":"system busy","data":{}})") }, { 1, 1, 1 } },
        // The third page's four tries spend the run's retry budget as well.
        { "serverError", { .status = 503, .reason = "Busy", .body = "busy" }, { 4, 4, 4 } },
    };
    const std::string baseUid = uid_;
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    constexpr int Total = 2147483647;
    for (const bool loneFailureFirst : { false, true }) {
        for (const auto& fault : faults) {
            const std::string label = std::string(fault.name) + (loneFailureFirst ? "-afterALoneFailure" : "");
            uid_ = baseUid + "-" + label;
            // A good page of ten songs of its own (a song is listed once per walk).
            const auto goodPage = [&](int page) {
                std::vector<Song> songs;
                for (int n = 1; n <= 10; ++n) {
                    songs.push_back({ "Song " + std::to_string(n),
                        uid_ + "-" + std::to_string(page) + "-" + std::to_string(n) });
                    server_.Script("/play?s=" + songs.back().shareId, { .body = PlayPage("http://a.example.test/s") });
                }
                return Wrapped(HomepageJson(avatar, Total, songs));
            };
            server_.Script(HomepageTarget(uid_, 1), { .body = goodPage(1) });
            // With a lone failure first: page 2 fails, page 3 answers, pages 4 on fail.
            const int firstOfRun = loneFailureFirst ? 4 : 2;
            if (loneFailureFirst) {
                server_.Script(HomepageTarget(uid_, 2), fault.fault);
                server_.Script(HomepageTarget(uid_, 3), { .body = goodPage(3) });
            }
            for (int page = firstOfRun; page < firstOfRun + flows::FailedPagesBeforeStop + 2; ++page)
                server_.Script(HomepageTarget(uid_, page), fault.fault);
            Query();
            ASSERT_EQ(program_->State().pageCount, 214748365) << label;
            Window().SongList()->setRowCount(0);
            Collect();

            const int lastAsked = firstOfRun + flows::FailedPagesBeforeStop - 1;
            for (int i = 0; i < flows::FailedPagesBeforeStop; ++i)
                EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, firstOfRun + i)).size(), fault.tries[i])
                    << label << " page " << firstOfRun + i;
            EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, lastAsked + 1)).size(), 0u) << label;
            if (loneFailureFirst) {
                EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 2)).size(), fault.tries[0] + 1)
                    << label << ": the lone failed page is asked again before the stop";
            }
            EXPECT_EQ(Window().SongList()->rowCount(), loneFailureFirst ? 20 : 10) << label;
            const std::string stopText = "第" + std::to_string(lastAsked) + "页，连续3页失败，解析停止";
            EXPECT_EQ(Window().StatusText()->text().toStdString(), stopText + (loneFailureFirst ? "（1页失败）" : ""))
                << label;
            EXPECT_EQ(program_->State().pageCursor, firstOfRun) << label;

            // The service is back: a later collection starts at the first page of the failed run.
            std::vector<Song> later { { "Later", uid_ + "-later" } };
            server_.Script("/play?s=" + later[0].shareId, { .body = PlayPage("http://a.example.test/l") });
            server_.Script(HomepageTarget(uid_, firstOfRun), { .body = Wrapped(HomepageJson(avatar, Total, later)) });
            server_.Script(HomepageTarget(uid_, firstOfRun + 1), { .body = Wrapped(HomepageJson(avatar, Total, {})) });
            // The lone failed page, still unread after its second ask, is asked once more too.
            const std::size_t pageOneAsked = server_.RequestsFor(HomepageTarget(uid_, 1)).size();
            const std::size_t pageTwoAsked = server_.RequestsFor(HomepageTarget(uid_, 2)).size();
            Collect();
            EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 1)).size(), pageOneAsked) << label;
            if (loneFailureFirst) {
                EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 2)).size(), pageTwoAsked + fault.tries[0]) << label;
            }
            ASSERT_EQ(Window().SongList()->rowCount(), loneFailureFirst ? 21 : 11) << label;
            EXPECT_EQ(Cell(Window().SongList()->rowCount() - 1, 1), QString("Later")) << label;
            EXPECT_EQ(Window().StatusText()->text().toStdString(),
                "第" + std::to_string(firstOfRun + 1) + "页，解析完成" + (loneFailureFirst ? "（1页失败）" : ""))
                << label;
        }
    }
}

// A page listing far more songs than it was asked for adds MaxSongsPerPage rows and orders no
// play page beyond them.
TEST_F(FaultInjection, APageListingAThousandSongsGivesOneHundredRows)
{
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    std::vector<Song> songs;
    for (int n = 1; n <= 1000; ++n)
        songs.push_back({ "Many " + std::to_string(n), "many-" + std::to_string(n) });
    server_.Script(HomepageTarget(uid_, 1), { .body = Wrapped(HomepageJson(avatar, 1000, songs)) });
    server_.Script(HomepageTarget(uid_, 2), { .body = Wrapped(HomepageJson(avatar, 1000, {})) });
    Query();
    const std::size_t before = server_.Requests().size();
    Collect();

    ASSERT_EQ(Window().SongList()->rowCount(), flows::MaxSongsPerPage);
    EXPECT_EQ(flows::MaxSongsPerPage, 100);
    EXPECT_EQ(Cell(99, 1), QString("Many 100"));
    std::size_t playPages = 0;
    const std::vector<test_support::RecordedRequest> requests = server_.Requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        playPages += requests[i].Target().starts_with("/play?s=many-") ? 1 : 0;
    EXPECT_EQ(playPages, 100u);
    EXPECT_EQ(server_.RequestsFor("/play?s=many-101").size(), 0u);
    // The play pages are not scripted here: each row says its page gave no address.
    EXPECT_EQ(Window().StatusText()->text().toStdString(), "第2页，解析完成（超出每页100首上限，900首未收录，100首解析失败）");
}

// A service that answers 503 to every play page, then to every song: after three requests of a
// kind in a row used up their tries, each further request of that kind is tried once, until one
// of that kind is answered (the homepage pages in between, which answer, are another kind).
TEST_F(FaultInjection, AServiceThatIsDownCostsOneTryPerRequestOnceTheBudgetIsSpent)
{
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    const std::vector<int> pageSizes { 10, 10, 5 };
    int next = 1;
    for (std::size_t page = 0; page < pageSizes.size(); ++page) {
        std::vector<Song> songs;
        for (int i = 0; i < pageSizes[page]; ++i, ++next)
            songs.push_back({ "Down " + std::to_string(next), "down-page-" + std::to_string(next) });
        for (const Song& song : songs)
            server_.Script("/play?s=" + song.shareId, { .status = 503, .reason = "Busy", .body = "busy" });
        server_.Script(
            HomepageTarget(uid_, static_cast<int>(page) + 1), { .body = Wrapped(HomepageJson(avatar, 25, songs)) });
    }
    Query();
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 25);
    const std::size_t allTries = 1 + service::StandardRetryPauses.size();
    const auto limit = static_cast<std::size_t>(service::ExhaustedRequestsBeforeSingleTries);
    std::size_t tries = 0;
    for (int n = 1; n <= 25; ++n)
        tries += server_.RequestsFor("/play?s=down-page-" + std::to_string(n)).size();
    EXPECT_EQ(tries, limit * allTries + (25 - limit)) << "19 + 10 + 5, where four tries each would be 100";

    // The download: every song answers 503.
    uid_ += "-songs";
    std::vector<Song> songs;
    for (int n = 1; n <= 10; ++n) {
        const std::string id = "down-song-" + std::to_string(n);
        songs.push_back({ "Song " + std::to_string(n), id });
        server_.Script("/play?s=" + id, { .body = PlayPage(server_.HttpUrl("/fault/audio/" + id)) });
        server_.Script("/fault/audio/" + id, { .status = 503, .reason = "Busy", .body = "busy" });
    }
    ScriptUser(songs);
    Query();
    Window().SongList()->setRowCount(0);
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 10);
    Download();
    tries = 0;
    for (int n = 1; n <= 10; ++n) {
        tries += server_.RequestsFor("/fault/audio/down-song-" + std::to_string(n)).size();
        EXPECT_TRUE(Cell(n - 1, StatusColumn).startsWith(Failed)) << n;
    }
    EXPECT_EQ(tries, limit * allTries + (10 - limit)) << "12 + 7, where four tries each would be 40";
    EXPECT_TRUE(FolderEntries().empty());
}

// Titles come from the server: none may reach outside the folder or break a name.
TEST_F(FaultInjection, HostileTitlesStayInsideTheFolder)
{
    const std::vector<std::pair<std::string, std::string>> titles {
        { "", "empty" },
        { ".", "dot" },
        { "..", "dotdot" },
        { "../../x", "climb" },
        { "/etc/passwd", "absolute" },
        { std::string(300, 'L'), "long" },
        { "bell\\u0007tab\\u0009nl\\u000a", "control" },
        { "bad \x80 gbk \xff\xfe end \x81", "notgbk" },
    };
    std::vector<Song> songs;
    std::map<std::string, std::string> bodyOf;
    for (const auto& [title, id] : titles) {
        songs.push_back({ title, id });
        bodyOf[id] = SongBytes(id, 5000);
        server_.Script("/play?s=" + id, { .body = PlayPage(server_.HttpUrl("/fault/audio/" + id)) });
        server_.Script("/fault/audio/" + id, { .body = bodyOf[id] });
    }
    ScriptUser(songs);
    Query();
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), static_cast<int>(titles.size()));
    Download();

    const std::vector<std::string> entries = FolderEntries();
    EXPECT_EQ(entries.size(), titles.size());
    std::set<std::string> bodiesFound;
    for (const std::string& name : entries) {
        EXPECT_TRUE(name.ends_with(".m4a")) << name;
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        bodiesFound.insert(Read(folder_ / name));
    }
    for (std::size_t row = 0; row < titles.size(); ++row) {
        EXPECT_EQ(Cell(static_cast<int>(row), StatusColumn), Done) << titles[row].second;
        EXPECT_TRUE(bodiesFound.contains(bodyOf[titles[row].second])) << titles[row].second;
    }
    EXPECT_FALSE(fs::exists(root_ / "x.m4a"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "x.m4a"));
}

// Writes that fail: a file size limit hits mid-song, and a folder path that names a file.
TEST_F(FaultInjection, AFailedWriteFailsTheSongAndKeepsTheUsersFile)
{
    const std::string small = SongBytes("small", 2000);
    const std::string large = SongBytes("large", 200000);
    for (const auto& [id, body] : { std::pair { "small", small }, std::pair { "large", large } }) {
        server_.Script(
            std::string("/play?s=") + id, { .body = PlayPage(server_.HttpUrl(std::string("/fault/audio/") + id)) });
        server_.Script(std::string("/fault/audio/") + id, { .body = body });
    }
    ScriptUser({ { "small", "small" }, { "large", "large" } });
    std::ofstream(folder_ / "large.m4a") << "the user's own large file";
    Query();
    Collect();

    struct rlimit old { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Download();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(Cell(0, StatusColumn), Done);
    EXPECT_TRUE(Cell(1, StatusColumn).startsWith(Failed));
    EXPECT_EQ(Read(folder_ / "small.m4a"), small);
    EXPECT_EQ(Read(folder_ / "large.m4a"), "the user's own large file");
    EXPECT_EQ(FolderEntries(), (std::vector<std::string> { "large.m4a", "small.m4a" }));
    EXPECT_EQ(server_.RequestsFor("/fault/audio/large").size(), 1u) << "a failed write is not a passing fault";

    // A song's file named as the folder: one message, no row touched, the file kept.
    const fs::path notAFolder = root_ / "songs" / "small.m4a";
    Window().FolderBox()->setText(QString::fromStdString(notAFolder.string()));
    messages_.clear();
    Download();
    EXPECT_EQ(messages_.size(), 1) << messages_.join("|").toStdString();
    EXPECT_EQ(Cell(0, StatusColumn), Done);
    EXPECT_TRUE(Cell(1, StatusColumn).startsWith(Failed));
    EXPECT_EQ(Read(notAFolder), small);
}

// A user of three pages of ten songs, titled "Song 1" to "Song 30"; each play page of page 2
// answers after pageTwoDelayMs.
std::vector<Song> ScriptThreePages(TestServer& server, const std::string& uid, int pageTwoDelayMs)
{
    const std::string avatar = server.HttpUrl("/fault/avatar.png");
    std::vector<Song> all;
    for (int page = 1; page <= 3; ++page) {
        std::vector<Song> songs;
        for (int n = (page - 1) * 10 + 1; n <= page * 10; ++n) {
            songs.push_back({ "Song " + std::to_string(n), uid + "-" + std::to_string(n) });
            server.Script("/play?s=" + songs.back().shareId,
                { .body = PlayPage("http://a.example.test/" + std::to_string(n)),
                    .delayMs = page == 2 ? pageTwoDelayMs : 0 });
        }
        server.Script(HomepageTarget(uid, page), { .body = Wrapped(HomepageJson(avatar, 30, songs)) });
        all.insert(all.end(), songs.begin(), songs.end());
    }
    return all;
}

// A page that still fails after its second ask is remembered: the next collection asks only
// for it, appends its rows once it answers, and says how the walk ends now.
TEST_F(FaultInjection, APageStillUnreadIsAskedAgainByTheNextCollection)
{
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    const std::vector<Song> first { { "First", uid_ + "-1" } };
    const std::vector<Song> second { { "Second", uid_ + "-2" } };
    for (const Song& song : { first[0], second[0] })
        server_.Script("/play?s=" + song.shareId, { .body = PlayPage("http://a.example.test/" + song.title) });
    server_.Script(HomepageTarget(uid_, 1), { .body = Wrapped(HomepageJson(avatar, 11, first)) });
    server_.Script(HomepageTarget(uid_, 2), { .status = 404, .reason = "Not Found", .body = "gone" });
    Query();
    Collect();
    EXPECT_EQ(Window().SongList()->rowCount(), 1);
    EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第2页，解析完成（1页失败）"));
    EXPECT_EQ(program_->State().failedPages, std::vector<std::int32_t> { 2 });

    server_.Script(HomepageTarget(uid_, 2), { .body = Wrapped(HomepageJson(avatar, 11, second)) });
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 2);
    EXPECT_EQ(Cell(1, 1), QString("Second"));
    EXPECT_EQ(Cell(1, 0), QString("2"));
    EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第2页，解析完成"));
    EXPECT_TRUE(program_->State().failedPages.empty());
    EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 1)).size(), 1u) << "the lookup's, which the first run read";

    // Nothing is left: a further collection asks for nothing.
    Collect();
    EXPECT_EQ(Window().SongList()->rowCount(), 2);
    EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 2)).size(), 3u);
}

// The stop button in the middle of page 2: the rows listed stay, and the next collection goes
// on from the song after the last one listed, with no row twice and nothing asked again but the
// page itself, the songs whose play pages were in flight and, with several requests in flight,
// the page that was asked for ahead.
// A page whose answers keep the collection waiting says so in the status bar, then the page
// ends as usual.
TEST_F(FaultInjection, ASlowPageSaysItIsBeingRead)
{
    server_.Script("/play?s=slow", { .body = PlayPage("http://a.example.test/slow.m4a"), .delayMs = 2500 });
    ScriptUser({ { "Slow", "slow" } });
    Query();
    Window().CollectButton()->click();
    PumpUntil([&] { return Window().StatusText()->text() == QString::fromUtf8("正在解析第1页…"); });
    PumpUntil([&] { return !program_->Actions().CollectionRunning(); });
    EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第1页，解析完成"));
    EXPECT_EQ(Window().SongList()->rowCount(), 1);
}

TEST_F(FaultInjection, AStoppedCollectionKeepsItsRowsAndALaterOneContinues)
{
    const std::string baseUid = uid_;
    for (const int inFlight : { 1, service::RequestsInFlight }) {
        requestsInFlight_ = inFlight;
        uid_ = baseUid + "-" + std::to_string(inFlight);
        Window().SongList()->setRowCount(0);
        const std::vector<Song> songs = ScriptThreePages(server_, uid_, 100);
        Query();
        Window().CollectButton()->click();
        PumpUntil([&] { return Window().SongList()->rowCount() >= 13; });
        EXPECT_EQ(Window().CollectButton()->text(), QString::fromUtf8("停止解析"));
        EXPECT_FALSE(Window().QueryButton()->isEnabled());
        Window().CollectButton()->click();
        PumpUntil([&] { return !program_->Actions().CollectionRunning(); });

        const int listed = Window().SongList()->rowCount();
        EXPECT_GE(listed, 13) << inFlight;
        EXPECT_LT(listed, 20) << inFlight << ": the stop came too late to show anything";
        EXPECT_EQ(Window().CollectButton()->text(), QString::fromUtf8("解析歌曲"));
        EXPECT_TRUE(Window().QueryButton()->isEnabled());
        EXPECT_EQ(program_->State().pageCursor, 2) << inFlight;
        EXPECT_EQ(program_->State().resumePage, 2) << inFlight;
        EXPECT_EQ(program_->State().resumeEntries, listed - 10) << inFlight;
        // The status says the collection stopped and how far it got, not that it finished.
        EXPECT_EQ(Window().StatusText()->text(), QString::fromStdString("解析已停止：第2页，已列出" + std::to_string(listed) + "首"));
        // One page at most is asked for ahead of the one being listed.
        const std::size_t pageThreeAhead = server_.RequestsFor(HomepageTarget(uid_, 3)).size();
        EXPECT_EQ(pageThreeAhead, inFlight == 1 ? 0u : pageThreeAhead) << inFlight;
        EXPECT_LE(pageThreeAhead, 1u) << inFlight;

        Collect();
        ASSERT_EQ(Window().SongList()->rowCount(), 30) << inFlight;
        for (int row = 0; row < 30; ++row) {
            EXPECT_EQ(Cell(row, 0), QString::number(row + 1));
            EXPECT_EQ(Cell(row, 1).toStdString(), songs[static_cast<std::size_t>(row)].title);
            EXPECT_EQ(
                Cell(row, AddressColumn), QString::fromStdString("http://a.example.test/" + std::to_string(row + 1)));
            EXPECT_EQ(Cell(row, StatusColumn), Waiting);
        }
        EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第3页，解析完成"));
        EXPECT_EQ(program_->State().resumePage, 0);
        EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 1)).size(), 1u) << "the lookup's, which the first run read";
        EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 2)).size(), 2u);
        EXPECT_EQ(server_.RequestsFor(HomepageTarget(uid_, 3)).size(), 1u + pageThreeAhead);
        // The songs asked for but not listed when the stop came are asked again; one at a
        // time, that is the one song whose play page was in flight.
        for (int n = 11; n <= 20; ++n) {
            const std::size_t asked = server_.RequestsFor("/play?s=" + uid_ + "-" + std::to_string(n)).size();
            const bool askedAgain = inFlight == 1 ? n == listed + 1 : n > listed;
            EXPECT_EQ(asked, askedAgain ? asked : 1u) << inFlight << ": song " << n;
            EXPECT_LE(asked, 2u) << inFlight << ": song " << n;
        }
    }
}

// A second stop, while the half-listed page is being asked for again and has not answered yet,
// must not forget how much of it was listed: the third run lists each song once.
TEST_F(FaultInjection, AStopBeforeAHalfListedPageAnswersAgainKeepsWhatWasListed)
{
    ScriptThreePages(server_, uid_, 100);
    Query();
    Window().CollectButton()->click();
    PumpUntil([&] { return Window().SongList()->rowCount() >= 13; });
    Window().CollectButton()->click();
    PumpUntil([&] { return !program_->Actions().CollectionRunning(); });
    const int listed = Window().SongList()->rowCount();
    ASSERT_EQ(program_->State().resumeEntries, listed - 10);

    server_.Script(HomepageTarget(uid_, 2), { .silent = true });
    Window().CollectButton()->click();
    PumpUntil([&] { return server_.RequestsFor(HomepageTarget(uid_, 2)).size() == 2; });
    Window().CollectButton()->click();
    PumpUntil([&] { return !program_->Actions().CollectionRunning(); });
    EXPECT_EQ(Window().SongList()->rowCount(), listed);
    EXPECT_EQ(program_->State().resumePage, 2);
    EXPECT_EQ(program_->State().resumeEntries, listed - 10);

    const std::vector<Song> songs = ScriptThreePages(server_, uid_, 0);
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 30);
    for (int row = 0; row < 30; ++row)
        EXPECT_EQ(Cell(row, 1).toStdString(), songs[static_cast<std::size_t>(row)].title) << row;
}

// The stop button during a song whose transfer is stuck: the finished songs stay, the stopped
// one leaves no file and keeps the user's earlier file of its name, and its row waits again.
// One at a time, the song after it has not begun; with several in flight it has ended.
TEST_F(FaultInjection, AStoppedDownloadKeepsFinishedFilesAndTheEarlierFile)
{
    const std::string baseUid = uid_;
    for (const int inFlight : { 1, service::RequestsInFlight }) {
        requestsInFlight_ = inFlight;
        uid_ = baseUid + "-" + std::to_string(inFlight);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        Window().SongList()->setRowCount(0);
        const std::vector<Song> songs { { "First", uid_ + "-first" }, { "Second", uid_ + "-second" },
            { "Third", uid_ + "-third" } };
        ScriptUser(songs);
        std::map<std::string, std::string> bodies;
        for (const Song& song : songs) {
            bodies[song.title] = SongBytes(song.title, 200000);
            const std::string audio = "/fault/audio/" + song.shareId;
            server_.Script("/play?s=" + song.shareId, { .body = PlayPage(server_.HttpUrl(audio)) });
            Reply reply { .body = bodies[song.title] };
            if (song.title == "Second")
                reply.stallAfter = 50000;
            server_.Script(audio, reply);
        }
        {
            std::ofstream(folder_ / "Second.m4a", std::ios::binary) << "the user's own file";
        }
        Query();
        Collect();
        ASSERT_EQ(Window().SongList()->rowCount(), 3);

        Window().DownloadButton()->click();
        const std::string secondAudio = "/fault/audio/" + songs[1].shareId;
        const std::string thirdAudio = "/fault/audio/" + songs[2].shareId;
        PumpUntil([&] {
            return server_.RequestsFor(secondAudio).size() == 1 && Cell(0, StatusColumn) == Done
                && (inFlight == 1 || Cell(2, StatusColumn) == Done);
        });
        EXPECT_EQ(Window().DownloadButton()->text(), QString::fromUtf8("停止下载"));
        Window().DownloadButton()->click();
        PumpUntil([&] { return !program_->Actions().DownloadRunning(); });

        const bool thirdBegun = inFlight > 1;
        EXPECT_EQ(Window().DownloadButton()->text(), QString::fromUtf8("下载歌曲"));
        EXPECT_EQ(Cell(0, StatusColumn), Done);
        EXPECT_EQ(Cell(1, StatusColumn), Waiting);
        EXPECT_EQ(Cell(2, StatusColumn), thirdBegun ? Done : Waiting);
        EXPECT_EQ(FolderEntries(),
            thirdBegun ? (std::vector<std::string> { "First.m4a", "Second.m4a", "Third.m4a" })
                       : (std::vector<std::string> { "First.m4a", "Second.m4a" }));
        EXPECT_EQ(Read(folder_ / "First.m4a"), bodies["First"]);
        EXPECT_EQ(Read(folder_ / "Second.m4a"), "the user's own file");
        EXPECT_EQ(server_.RequestsFor(thirdAudio).size(), thirdBegun ? 1u : 0u);
        // The status says the download stopped and what became of each song.
        EXPECT_EQ(Window().StatusText()->text(),
            QString::fromUtf8(thirdBegun ? "下载已停止：成功 2，失败 0，已下载 0，未下载 1"
                                         : "下载已停止：成功 1，失败 0，已下载 0，未下载 2"));

        // The next download fetches only what the stopped one did not save; the user's file
        // keeps its name and the song takes the next.
        server_.Script(secondAudio, { .body = bodies["Second"] });
        Download();
        const QString Saved = QString::fromUtf8("已下载");
        EXPECT_EQ(Cell(0, StatusColumn), Saved);
        EXPECT_EQ(Cell(1, StatusColumn), Done);
        EXPECT_EQ(Cell(2, StatusColumn), thirdBegun ? Saved : Done);
        EXPECT_EQ(server_.RequestsFor(thirdAudio).size(), 1u);
        EXPECT_EQ(Read(folder_ / "First.m4a"), bodies["First"]);
        EXPECT_EQ(Read(folder_ / "Second.m4a"), "the user's own file");
        EXPECT_EQ(Read(folder_ / "Second (2).m4a"), bodies["Second"]);
        EXPECT_EQ(Read(folder_ / "Third.m4a"), bodies["Third"]);
    }
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// A homepage that never answers: the window keeps handling events while the lookup waits, and
// a close ends the program at once rather than after the request's own timeouts.
TEST_F(FaultInjection, ALookupOfASilentServiceLeavesTheWindowAliveAndACloseEndsIt)
{
    server_.Script(HomepageTarget(uid_, 1), { .silent = true });
    program_->Show();
    Window().UidBox()->setText(QString::fromStdString(uid_));
    Window().QueryButton()->click();
    PumpUntil([&] { return server_.RequestsFor(HomepageTarget(uid_, 1)).size() == 1; });
    EXPECT_TRUE(program_->Actions().LookupRunning());
    EXPECT_FALSE(Window().QueryButton()->isEnabled());
    EXPECT_FALSE(Window().CollectButton()->isEnabled());
    EXPECT_FALSE(Window().DownloadButton()->isEnabled());

    PaintCounter counter;
    Window().installEventFilter(&counter);
    bool timerFired = false;
    QTimer::singleShot(20, &Window(), [&] { timerFired = true; });
    Window().update();
    PumpUntil([&] { return timerFired && counter.paints > 0; });
    Window().removeEventFilter(&counter);
    EXPECT_TRUE(program_->Actions().LookupRunning());

    const auto start = std::chrono::steady_clock::now();
    Window().close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(program_->Threads().RunningCount(), 0u);
    // The bound a person notices; the request's own timeouts are tens of seconds.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
}

// A homepage that drips a byte at a time stays above the stall limit for ever; the lookup's
// deadline ends it as a failed answer: the service could not be reached in time.
TEST_F(FaultInjection, ADripFedHomepageEndsTheLookupAtItsDeadline)
{
    lookupDeadline_ = std::chrono::milliseconds(1000);
    const std::string whole = Wrapped(HomepageJson(server_.HttpUrl("/fault/avatar.png"), 1, { { "One", "one" } }));
    server_.Script(HomepageTarget(uid_, 1), { .body = whole, .dripEveryMs = 100 });
    Query();
    EXPECT_EQ(messages_, NoAnswer("超时"));
    EXPECT_EQ(program_->State().songTotal, 0);
    EXPECT_EQ(Window().NicknameBox()->text(), QString());

    // The same answer sent at once is a known user: the deadline made the difference.
    server_.Script(HomepageTarget(uid_, 1), { .body = whole });
    Query();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
    EXPECT_EQ(program_->State().songTotal, 1);
}

// An answer whose value does not fit in the memory left is a failed answer: the lookup says
// so and a collection page counts as failed, and the program goes on.
TEST_F(FaultInjection, RunningOutOfMemoryWhileReadingAnAnswerIsAFailedAnswer)
{
    if (!test_support::AllocationLimit::Available())
        GTEST_SKIP() << "no allocation limit in this build";
    std::string zeros;
    for (int i = 0; i < 1'000'000; ++i)
        zeros += i == 0 ? "0" : ",0";
    const std::string avatar = server_.HttpUrl("/fault/avatar.png");
    const std::vector<Song> one { { "One", "one" } };
    std::string bloated = HomepageJson(avatar, 20, one);
    bloated.insert(bloated.size() - 2, ",\"extra\":[" + zeros + "]");
    server_.Script("/play?s=one", { .body = PlayPage("http://a.example.test/one") });
    // Below what the array's elements need together, above what any text of the run needs.
    constexpr std::size_t Limit = 8u << 20;

    server_.Script(HomepageTarget(uid_, 1), { .body = Wrapped(bloated) });
    {
        test_support::AllocationLimit limit(Limit);
        Query();
        EXPECT_GT(test_support::AllocationLimit::Refused(), 0u) << "the limit did not bite";
    }
    EXPECT_EQ(messages_, NoAnswer("回答无法读取"));

    server_.Script(HomepageTarget(uid_, 1), { .body = Wrapped(HomepageJson(avatar, 20, one)) });
    server_.Script(HomepageTarget(uid_, 2), { .body = Wrapped(bloated) });
    Query();
    ASSERT_EQ(program_->State().pageCount, 2);
    {
        test_support::AllocationLimit limit(Limit);
        Collect();
    }
    EXPECT_EQ(Window().SongList()->rowCount(), 1);
    EXPECT_EQ(Window().StatusText()->text(), QString::fromUtf8("第2页，解析完成（1页失败）"));
}

} // namespace
