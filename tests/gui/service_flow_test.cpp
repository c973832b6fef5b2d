// SPDX-License-Identifier: MIT
// The program end to end against the bundled sample service: real HTTPS on loopback, real
// widgets on the offscreen platform, real files.
#include "gui/program.h"
#include "flows/song_download_run.h"

#include "library/song_tags.h"
#include "test_support.h"
#include "tests/support/sample_service.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using guitest::PumpUntil;

/// The sample service, started once for this test program on a free port.
class SampleService {
public:
    static test_support::SampleService& Instance()
    {
        static test_support::SampleService service(SAMPLE_SERVICE);
        return service;
    }
};

/// A whole program bound to the sample service, with messages recorded and a download
/// folder of its own.
class ServiceFlow : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("serviceflow-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        gui::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages_.append(message); };
        hooks.serviceHost = SampleService::Instance().Host();
        hooks.defaultFolder = folder_;
        // The folder chooser is always cancelled.
        hooks.chooseFolder = [](QWidget*, const QString&, const fs::path&) { return std::optional<fs::path>(); };
        program_ = std::make_unique<gui::Program>(std::move(hooks));
    }
    void TearDown() override
    {
        program_.reset();
        fs::remove_all(folder_);
    }

    gui::MainWindow& Window() { return program_->Window(); }
    flows::AppState& State() { return program_->State(); }

    void Query(const QString& uid)
    {
        Window().UidBox()->setText(uid);
        guitest::LookUpAndWait(*program_);
    }
    void Collect() { guitest::CollectAndWait(*program_); }
    void Download() { guitest::DownloadAndWait(*program_); }
    QString Cell(int row, int column) { return guitest::CellText(Window(), row, column); }

    fs::path folder_;
    QStringList messages_;
    std::unique_ptr<gui::Program> program_;
};

TEST_F(ServiceFlow, LookUpAndCollectAUserOfTwentyFiveSongs)
{
    Query("demo25");
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
    EXPECT_EQ(Window().NicknameBox()->text(), QString("示例歌手小满"));
    EXPECT_EQ(State().songTotal, 25);
    EXPECT_EQ(State().pageCount, 3);
    EXPECT_EQ(State().pageCursor, 1);
    const QPixmap avatar = Window().AvatarBox()->pixmap();
    EXPECT_EQ(avatar.size(), QSize(56, 56));

    Collect();

    ASSERT_EQ(Window().SongList()->rowCount(), 25);
    const std::string audio = "https://" + SampleService::Instance().Host() + "/audio/";
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(Cell(row, 0), QString::number(row + 1));
        // The song whose play page names no address says so and is still a row.
        EXPECT_EQ(Cell(row, 3), QString(row == 16 ? "解析失败：播放页没有音频地址" : "等待下载"));
        const QString address = row == 16
            ? QString()
            : QString::fromStdString(audio + "d25s" + (row < 9 ? "0" : "") + std::to_string(row + 1) + ".m4a");
        EXPECT_EQ(Cell(row, 2), address) << "row " << row;
    }
    EXPECT_EQ(Cell(0, 1), QString("A B "));
    EXPECT_EQ(Cell(2, 1), QString("Rock Roll Night"));
    EXPECT_EQ(Cell(3, 1), QString("Left/Right"));
    EXPECT_EQ(Cell(5, 1), QString("问 为什么 "));
    EXPECT_EQ(Cell(9, 1), QString("小誠的運動鞋"));
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第3页，解析完成（1首解析失败）"));
    EXPECT_EQ(State().pageCursor, 4);

    Collect();
    EXPECT_EQ(Window().SongList()->rowCount(), 25) << "a second collection without a lookup adds nothing";

    Query("demo10");
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 35);
    EXPECT_EQ(Cell(25, 0), QString("26"));
    EXPECT_EQ(Cell(25, 1), QString("清晨的咖啡"));
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第1页，解析完成"));
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(ServiceFlow, UnknownUserAndUserWithoutSongs)
{
    Query("nobody");
    EXPECT_EQ(messages_, QStringList({ "uid输入错误，请重新输入！", "该用户没有歌曲" }));
    EXPECT_EQ(Window().NicknameBox()->text(), QString());
    EXPECT_EQ(State().pageCount, 0);
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), QSize(1, 1));

    messages_.clear();
    Query("demo0");
    EXPECT_EQ(messages_, QStringList({ "该用户没有歌曲" }));
    EXPECT_EQ(Window().NicknameBox()->text(), QString("安静的听众"));
    EXPECT_EQ(Window().AvatarBox()->pixmap().size(), QSize(56, 56));
}

TEST_F(ServiceFlow, HostileAnswersEndTheWalkAndKeepEmptyAddresses)
{
    Query("demolie");
    EXPECT_EQ(State().songTotal, 2147483647);
    Collect();
    EXPECT_EQ(Window().SongList()->rowCount(), 12);
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第3页，解析完成"))
        << "the walk ends at the first empty song list";

    Query("demoodd");
    EXPECT_EQ(State().songTotal, 25);
    Collect();
    // Page 2 does not parse: no rows, but the walk goes on to page 3, and page 2, asked once
    // more at the end, still does not parse.
    ASSERT_EQ(Window().SongList()->rowCount(), 12 + 15);
    EXPECT_FALSE(Cell(12, 2).isEmpty()) << "a share id with & is percent-encoded and found";
    EXPECT_FALSE(Cell(13, 2).isEmpty()) << "a share id with # is percent-encoded and found";
    EXPECT_EQ(Cell(14, 1), QString()) << "a song without a title";
    EXPECT_EQ(Cell(15, 2), QString()) << "a song without a share id";
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第3页，解析完成（1页失败，1首解析失败）"));
}

TEST_F(ServiceFlow, ABadDayOnTheServiceLosesNoSongsAndEndsItsWalk)
{
    // Page 2 answers "system busy" when the walk reaches it and its songs when asked again at
    // the end: they come last.
    Query("demobusy");
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 25);
    for (int row = 0; row < 25; ++row) {
        const int song = row < 10 ? row + 1 : row < 15 ? row + 11 : row - 4;
        EXPECT_EQ(Cell(row, 1), QString("忙碌的歌 %1").arg(song)) << "row " << row;
        EXPECT_EQ(Cell(row, 0), QString::number(row + 1));
    }
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第3页，解析完成"));

    // A total of 2,147,483,647 whose pages after the first answer 404.
    Query("demohuge");
    EXPECT_EQ(State().songTotal, 2147483647);
    Collect();
    EXPECT_EQ(Window().SongList()->rowCount(), 25 + 10);
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第4页，连续3页失败，解析停止"));
    EXPECT_EQ(State().pageCursor, 2) << "a later collection asks for page 2 again";

    // One page listing a thousand songs.
    Query("demo1000");
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 35 + 100);
    EXPECT_EQ(Cell(35 + 99, 1), QString("千首 0100"));
    EXPECT_EQ(Window().StatusText()->text().toStdString(), std::string("第2页，解析完成（超出每页100首上限，900首未收录）"));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
}

TEST_F(ServiceFlow, DownloadWritesEveryFetchableSongAndMarksFailures)
{
    Query("demoodd");
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 15);
    Download();

    EXPECT_EQ(Window().FolderBox()->text(), QString::fromStdString(folder_.string())) << "the default folder is shown";
    for (int row = 0; row < 15; ++row) {
        const bool fails = row == 3 || row == 4 || row == 5; // no share id, audio gone, audio cut
        EXPECT_TRUE(fails ? Cell(row, 3).contains("失败：") : Cell(row, 3) == "下载完成") << "row " << row;
    }
    EXPECT_TRUE(fs::is_regular_file(folder_ / "Odd Eight.m4a"));
    // The songs without a title or with an empty one are saved under a visible name.
    EXPECT_TRUE(fs::is_regular_file(folder_ / "歌曲.m4a"));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "歌曲 (2).m4a"));
    EXPECT_FALSE(fs::exists(folder_ / "Gone Audio.m4a"));
    EXPECT_FALSE(fs::exists(folder_ / "Cut Audio.m4a"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (guitest::IsIndexFile(entry.path().filename().string()))
            continue;
        EXPECT_TRUE(entry.path().filename().string().ends_with(".m4a")) << entry.path();
        EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 12u);
}

// Coming back: the second download of the same user leaves every saved file as it is (the same
// file, not a copy written again) and says so on each row; the songs carry their tags, and the
// one song that is no MP4 is kept exactly as the service sent it.
TEST_F(ServiceFlow, ASecondDownloadOfTheSameUserKeepsEverySavedFile)
{
    Query("demoodd");
    Collect();
    Download();
    std::map<std::string, std::pair<ino_t, fs::file_time_type>> before;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        struct stat status { };
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        before[entry.path().filename().string()] = { status.st_ino, entry.last_write_time() };
    }

    Download();
    for (int row = 0; row < 15; ++row) {
        const bool fails = row == 3 || row == 4 || row == 5; // no share id, audio gone, audio cut
        EXPECT_TRUE(fails ? Cell(row, 3).contains("失败：") : Cell(row, 3) == "已下载") << "row " << row;
    }
    for (const auto& [name, identity] : before) {
        struct stat status { };
        ASSERT_EQ(::stat((folder_ / name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_ino, identity.first) << name;
        EXPECT_EQ(fs::last_write_time(folder_ / name), identity.second) << name;
    }

    const int fd = ::open((folder_ / "Odd Eight.m4a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<library::SongTagsRead> tags = library::ReadSongTags(fd);
    ::close(fd);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->title, "Odd Eight");
    EXPECT_EQ(tags->artist, Window().NicknameBox()->text().toStdString());
    std::ifstream notMp4(folder_ / "Not MP4 Audio.m4a", std::ios::binary);
    std::string head(15, '\0');
    notMp4.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, "NOT AN MP4 FILE") << "the song that is no MP4 is kept as it came";
}

TEST_F(ServiceFlow, EqualTitlesAndSlashesGetTheirOwnFilesInsideTheFolder)
{
    Query("demo25");
    Collect();
    Download();
    // Each equal title is numbered on its own, and a number never runs into a title: the
    // second "雨后的小巷" is "雨后的小巷 (2)", the real "雨后的小巷1" keeps its name.
    for (const char* name : { "雨后的小巷.m4a", "雨后的小巷 (2).m4a", "a b.m4a", "a b (2).m4a", "a b (3).m4a",
             "雨后的小巷1.m4a", "Left Right.m4a", "Up Down.m4a", "小誠的運動鞋.m4a" })
        EXPECT_TRUE(fs::is_regular_file(folder_ / name)) << name;
    EXPECT_EQ(Cell(16, 3), QString("解析失败：播放页没有音频地址")) << "the song without an address";
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
        files += guitest::IsIndexFile(entry.path().filename().string()) ? 0 : 1;
    EXPECT_EQ(files, 24u);
}

TEST_F(ServiceFlow, AMissingFolderIsCreatedWhenTheDownloadStarts)
{
    Query("demo10");
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 10);
    // After Browse then Cancel the box names the default folder, which does not exist yet; a
    // folder typed into the box may lack its parents too.
    for (const fs::path& expected : { folder_, folder_ / "typed" / "deeper" }) {
        if (expected == folder_)
            Window().BrowseButton()->click();
        else
            Window().FolderBox()->setText(QString::fromStdString(expected.string()));
        ASSERT_EQ(Window().FolderBox()->text(), QString::fromStdString(expected.string()));
        ASSERT_FALSE(fs::exists(expected));
        Download();
        for (int row = 0; row < 10; ++row)
            EXPECT_EQ(Cell(row, 3), QString("下载完成")) << expected << " row " << row;
        EXPECT_TRUE(fs::is_regular_file(expected / "清晨的咖啡.m4a")) << expected;
        EXPECT_TRUE(fs::is_regular_file(expected / "Goodbye Tuesday.m4a")) << expected;
    }
}

// A folder the songs cannot go into is one message naming it and the reason, before any song
// is asked for, rather than every row failing with no word of why.
TEST_F(ServiceFlow, AFolderThatCannotBeMadeIsOneMessageWithItsReason)
{
    Query("demo10");
    Collect();
    ASSERT_EQ(Window().SongList()->rowCount(), 10);
    const std::string blocked = folder_.string() + ".file/songs";
    std::ofstream(folder_.string() + ".file") << "a file where a folder should go";
    Window().FolderBox()->setText(QString::fromStdString(blocked));
    messages_.clear();
    Download();
    fs::remove(folder_.string() + ".file");
    const QString message = QString::fromStdString("无法使用文件夹 " + blocked + "：Not a directory");
    EXPECT_EQ(messages_, QStringList { message });
    EXPECT_EQ(Window().StatusText()->text(), "下载未开始：" + message);
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(Cell(row, 3), QString("等待下载")) << "row " << row;
}

} // namespace
