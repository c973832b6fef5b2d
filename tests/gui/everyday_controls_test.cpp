// SPDX-License-Identifier: MIT
// The window's everyday controls, driven through a whole Program with real widgets: the keys
// a person uses instead of the mouse, an address pasted where the UID goes, the folder shown
// from the start, the "打开" button and the list menu's actions on saved, failed and waiting
// rows. The desktop is replaced at its seam (the file and link openers), and the clipboard is
// the application's own.
#define QTEST_QPA_MOUSE_HANDLING

#include "gui/program.h"
#include "gui/qt_text.h"
#include "gui/window_handlers.h"
#include "library/folder_index.h"
#include "library/sha256.h"

#include "test_support.h"
#include "text/code_page.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using guitest::PumpUntil;

// A made-up host of the service, and a UID of a user there.
constexpr char Host[] = "node.ksong.example";
constexpr char Uid[] = "6a0f3c21d9";

text::Text Gbk(const char* utf8)
{
    return text::Utf8StringToText(utf8);
}

void WriteFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

class EverydayControlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("everyday-" + std::to_string(::getpid())) / "K歌歌曲";
        gui::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages_.append(message); };
        hooks.serviceHost = Host;
        hooks.defaultFolder = folder_;
        hooks.openLink = [this](const QUrl& address) { links_.push_back(address); };
        hooks.openFile = [this](const fs::path& file) { files_.push_back(file); };
        flows::HandlerRoutines routines;
        // The lookup records the UID it was asked for; a user is found when it is the known one.
        routines.lookUpUser = [this](const text::Text& uid, const std::atomic<bool>&) -> std::function<void()> {
            queried_.push_back(uid);
            return [this, found = uid == Uid] { program_->State().songTotal = found ? 3 : 0; };
        };
        routines.downloadSongs = [this](const std::atomic<bool>& cancel) {
            ++downloads_;
            if (holdDownloads_)
                cancel.wait(false);
        };
        routines.collectSongs = [](const std::atomic<bool>&) {};
        hooks.routines = std::move(routines);
        program_ = std::make_unique<gui::Program>(std::move(hooks));
        program_->Show();
        Window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    }

    void TearDown() override
    {
        Window().ListMenu()->hide();
        program_.reset();
        fs::remove_all(folder_.parent_path());
    }

    gui::MainWindow& Window() { return program_->Window(); }
    flows::ControlOps& Controls() { return program_->Controls(); }
    QTableWidget& List() { return *Window().SongList(); }

    int AddRow(const char* title, const char* address, const char* status, const char* shareId = "")
    {
        const int row = Controls().AppendSongRow();
        Controls().SetSongCell(row, flows::SerialColumn, std::to_string(row + 1));
        Controls().SetSongCell(row, flows::TitleColumn, Gbk(title));
        Controls().SetSongCell(row, flows::AddressColumn, Gbk(address));
        Controls().SetSongCell(row, flows::StatusColumn, Gbk(status));
        Controls().SetSongKey(row, flows::SongKey { shareId, Uid });
        return row;
    }

    // Saves a song's file in the folder and records it in the folder's index, as a download does.
    void SaveInIndex(const std::string& shareId, const std::string& fileName, const std::string& bytes)
    {
        fs::create_directories(folder_);
        const std::string temporary = ".part-" + fileName;
        WriteFile(folder_ / temporary, bytes);
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        library::FolderIndex index = library::FolderIndex::Open(fd, folder_);
        library::Sha256 hash;
        hash.Update(bytes.data(), bytes.size());
        const library::SavedSong song { shareId, Uid, fileName, bytes.size(), hash.HexDigest(), 1'760'000'000 };
        const auto result = index.RecordWhile(
            song, [&] { return ::renameat(fd, temporary.c_str(), fd, fileName.c_str()) == 0; });
        ::close(fd);
        ASSERT_EQ(result, library::RecordResult::Recorded);
    }

    void Select(int row)
    {
        List().setFocus();
        List().selectRow(row);
    }

    fs::path folder_;
    QStringList messages_;
    std::vector<QUrl> links_;
    std::vector<fs::path> files_;
    std::vector<text::Text> queried_;
    std::atomic<int> downloads_ { 0 };
    // Whether a download runs until it is stopped.
    std::atomic<bool> holdDownloads_ { false };
    std::unique_ptr<gui::Program> program_;
};

TEST_F(EverydayControlsTest, EnterInTheUidBoxRunsTheQueryAndTheFocusMovesOn)
{
    QLineEdit* box = Window().UidBox();
    box->setFocus();
    QTest::keyClicks(box, QString::fromLatin1(Uid));
    QTest::keyClick(box, Qt::Key_Return);
    PumpUntil([&] { return !program_->Actions().LookupRunning(); });
    ASSERT_EQ(queried_, std::vector<text::Text> { Uid });
    // A user was found: the next step, the collection, has the focus.
    EXPECT_EQ(QApplication::focusWidget(), Window().CollectButton());

    // No user: the UID box has it again, its text selected to be typed over.
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("nobody"));
    QTest::keyClick(box, Qt::Key_Enter);
    PumpUntil([&] { return !program_->Actions().LookupRunning(); });
    ASSERT_EQ(queried_.size(), 2u);
    EXPECT_EQ(queried_.back(), "nobody");
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(box->selectedText(), QStringLiteral("nobody"));
}

TEST_F(EverydayControlsTest, EnterAndSpacePressAFocusedButton)
{
    struct Case {
        QPushButton* button;
        Qt::Key key;
    };
    const Case cases[] = {
        { Window().BrowseButton(), Qt::Key_Return },
        { Window().BrowseButton(), Qt::Key_Enter },
        { Window().BrowseButton(), Qt::Key_Space },
        { Window().OpenFolderButton(), Qt::Key_Return },
        { Window().DownloadButton(), Qt::Key_Return },
        { Window().CollectButton(), Qt::Key_Space },
    };
    // The browse button's own work would open a modal dialog; only the press matters here.
    QObject::disconnect(Window().BrowseButton(), nullptr, &Window(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString() + " " + std::to_string(c.key));
        int clicks = 0;
        const auto connection = QObject::connect(c.button, &QPushButton::clicked, [&] { ++clicks; });
        c.button->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.button);
        QTest::keyClick(c.button, c.key);
        EXPECT_EQ(clicks, 1);
        QObject::disconnect(connection);
    }
}

TEST_F(EverydayControlsTest, AnAddressOfTheServiceStandsForItsUid)
{
    struct Case {
        const char* typed;
        const char* queried; // what the lookup is asked for, and what the box then shows
    };
    const Case cases[] = {
        { "https://node.ksong.example/personal?uid=6a0f3c21d9&lang=zh", Uid },
        { "https://www.ksong.example/play?s=Qx7Lm2pWv0&shareuid=6a0f3c21d9&from=app", Uid },
        { "node.ksong.example/personal?uid=6a0f3c21d9", Uid },
        { "6a0f3c21d9", Uid },
        // Not the service's: left exactly as typed.
        { "https://videos.elsewhere.example/watch?uid=6a0f3c21d9", "https://videos.elsewhere.example/watch?uid=6a0f3c21d9" },
        { "https://node.ksong.example/play?s=Qx7Lm2pWv0", "https://node.ksong.example/play?s=Qx7Lm2pWv0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        queried_.clear();
        Window().UidBox()->setText(QString::fromUtf8(c.typed));
        guitest::LookUpAndWait(*program_);
        ASSERT_EQ(queried_.size(), 1u);
        EXPECT_EQ(queried_.front(), c.queried);
        EXPECT_EQ(Window().UidBox()->text(), QString::fromUtf8(c.queried));
    }
}

TEST_F(EverydayControlsTest, APastedAddressBecomesItsUidAtOnceWhileTypingIsLeftAlone)
{
    QLineEdit* box = Window().UidBox();
    box->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("https://node.ksong.example/personal?uid=6a0f3c21d9&lang=zh"));
    box->paste();
    EXPECT_EQ(box->text(), QString::fromLatin1(Uid));

    // Typed a character at a time, an address stays as it is until the query.
    box->clear();
    QTest::keyClicks(box, QStringLiteral("https://node.ksong.example/personal?uid=6a0f3c21d9&lang=zh"));
    EXPECT_EQ(box->text(), QStringLiteral("https://node.ksong.example/personal?uid=6a0f3c21d9&lang=zh"));
    QTest::keyClick(box, Qt::Key_Return);
    PumpUntil([&] { return !program_->Actions().LookupRunning(); });
    EXPECT_EQ(queried_, std::vector<text::Text> { Uid });
}

TEST_F(EverydayControlsTest, TheFolderBoxShowsTheDefaultFolderFromTheStart)
{
    EXPECT_EQ(Window().FolderBox()->text(), gui::FromPath(folder_));
    EXPECT_EQ(Controls().FolderPath(), folder_);
    // Shown, not made: the folder comes with the first download or the "打开" button.
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(EverydayControlsTest, TheOpenButtonOpensTheDownloadFolderMakingItFirst)
{
    Window().OpenFolderButton()->click();
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_.front(), folder_);
    EXPECT_TRUE(fs::is_directory(folder_));
}

// One row of the list and what each action of its menu does.
struct RowCase {
    const char* name;
    int row;
    bool playable; // "播放" offered, and the file it opens
    const char* playedFile; // inside the folder; "" when nothing opens
    bool downloadAgain; // "重新下载" offered
};

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class RowMenuTest : public EverydayControlsTest, public testing::WithParamInterface<RowCase> {
protected:
    void SetUp() override
    {
        EverydayControlsTest::SetUp();
        // Saved under a name other than its title (the folder held one of that name), as the
        // index records it; saved earlier without an index entry; failed; waiting; unreadable.
        SaveInIndex("sh-saved", "晴天 (2).m4a", "saved song bytes");
        WriteFile(folder_ / "晴天.m4a", "someone else's file");
        AddRow("晴天", "https://audio.ksong.example/a.m4a", "下载完成", "sh-saved");
        WriteFile(folder_ / "老歌.m4a", "an earlier run's file");
        AddRow("老歌", "https://audio.ksong.example/b.m4a", "已下载", "sh-old");
        Controls().SetSongCellTip(2, flows::StatusColumn, Gbk("下载失败：超时：30 秒内没有收到数据"));
        AddRow("失败的歌", "https://audio.ksong.example/c.m4a", "下载失败：超时", "sh-failed");
        AddRow("等待的歌", "https://audio.ksong.example/d.m4a", "等待下载", "sh-waiting");
        AddRow("没有地址", "", "解析失败：页面里没有歌曲地址", "sh-unread");
        program_->State().songTotal = 5;
    }
};

TEST_P(RowMenuTest, EachActionDoesItsPartForTheSelectedRow)
{
    const RowCase& c = GetParam();
    Select(c.row);
    program_->RefreshListMenu();
    EXPECT_TRUE(Window().OpenSongLinkAction()->isEnabled());
    EXPECT_EQ(Window().PlayAction()->isEnabled(), c.playable);
    EXPECT_EQ(Window().DownloadAgainAction()->isEnabled(), c.downloadAgain);
    EXPECT_TRUE(Window().ClearListAction()->isEnabled());

    // "播放": the file the row became, through the desktop; nothing for a row not saved.
    Window().PlayAction()->trigger();
    if (*c.playedFile) {
        ASSERT_EQ(files_.size(), 1u);
        EXPECT_EQ(files_.front(), folder_ / c.playedFile);
    } else {
        EXPECT_TRUE(files_.empty());
    }
    // "打开所在文件夹": the folder with the file, or where the song will go.
    files_.clear();
    Window().OpenContainingFolderAction()->trigger();
    EXPECT_EQ(files_, std::vector<fs::path> { folder_ });

    const QString title = guitest::CellText(Window(), c.row, flows::TitleColumn);
    const QString address = guitest::CellText(Window(), c.row, flows::AddressColumn);
    Window().CopyTitleAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), title);
    Window().CopyLinkAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, RowMenuTest, testing::Values(
    RowCase{"saved, named by the index", 0, true, "晴天 (2).m4a", false},
    RowCase{"saved earlier, named by its title", 1, true, "老歌.m4a", false},
    RowCase{"failed", 2, false, "", true},
    RowCase{"waiting", 3, false, "", true},
    RowCase{"unreadable play page", 4, false, "", false}),
    [](const testing::TestParamInfo<RowCase>& info) { return "Row" + std::to_string(info.param.row); });
// clang-format on

TEST_F(RowMenuTest, KeysAndADoubleClickReachTheActions)
{
    // Enter plays the selected saved row; Ctrl+C copies its link.
    Select(0);
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_.back(), folder_ / "晴天 (2).m4a");
    QTest::keyClick(&List(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://audio.ksong.example/a.m4a"));

    // The keys still work after the menu offered a row that cannot be played.
    Select(3);
    program_->RefreshListMenu();
    Window().ListMenu()->popup(Window().mapToGlobal(QPoint(100, 200)));
    Window().ListMenu()->hide();
    Select(1);
    QTest::keyClick(&List(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(files_.size(), 2u);
    EXPECT_EQ(files_.back(), folder_ / "老歌.m4a");

    // A double click plays a saved row and leaves a waiting one alone.
    const auto doubleClick = [&](int row) {
        const QRect cell = List().visualRect(List().model()->index(row, flows::TitleColumn));
        QTest::mouseDClick(List().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    };
    doubleClick(3);
    EXPECT_EQ(files_.size(), 2u);
    doubleClick(0);
    ASSERT_EQ(files_.size(), 3u);
    EXPECT_EQ(files_.back(), folder_ / "晴天 (2).m4a");
    EXPECT_TRUE(links_.empty());
}

TEST_F(RowMenuTest, DownloadAgainSetsFailedRowsWaitingAndStartsADownload)
{
    Select(2);
    Window().DownloadAgainAction()->trigger();
    PumpUntil([&] { return !program_->Actions().DownloadRunning(); });
    EXPECT_EQ(downloads_, 1);
    EXPECT_EQ(guitest::CellText(Window(), 2, flows::StatusColumn), QStringLiteral("等待下载"));
    EXPECT_TRUE(List().item(2, flows::StatusColumn)->icon().isNull());
    // The others are as they were: saved rows stay saved, an unreadable page stays so.
    EXPECT_EQ(guitest::CellText(Window(), 0, flows::StatusColumn), QStringLiteral("下载完成"));
    EXPECT_EQ(guitest::CellText(Window(), 4, flows::StatusColumn), QStringLiteral("解析失败：页面里没有歌曲地址"));
}

TEST_F(RowMenuTest, ClearingTheListStartsTheNextCollectionOver)
{
    flows::AppState& state = program_->State();
    state.pageCursor = 4;
    state.pageCount = 3;
    state.listedShareIds = { "sh-saved", "sh-old" };
    state.failedPages = { 2 };

    // Not while a download runs: its rows would go from under it.
    holdDownloads_ = true;
    Window().DownloadButton()->click();
    PumpUntil([&] { return downloads_.load() == 1; });
    Select(0);
    program_->RefreshListMenu();
    EXPECT_FALSE(Window().ClearListAction()->isEnabled());
    Window().ClearListAction()->trigger();
    EXPECT_EQ(List().rowCount(), 5);
    EXPECT_EQ(state.pageCursor, 4);
    Window().DownloadButton()->click();
    PumpUntil([&] { return !program_->Actions().DownloadRunning(); });

    program_->RefreshListMenu();
    EXPECT_TRUE(Window().ClearListAction()->isEnabled());

    Window().ClearListAction()->trigger();
    EXPECT_EQ(List().rowCount(), 0);
    EXPECT_EQ(state.pageCursor, 1);
    EXPECT_TRUE(state.listedShareIds.empty());
    EXPECT_TRUE(state.failedPages.empty());
    // The song files stay where they are.
    EXPECT_TRUE(fs::exists(folder_ / "晴天 (2).m4a"));
    program_->RefreshListMenu();
    EXPECT_FALSE(Window().ClearListAction()->isEnabled());
}

} // namespace
