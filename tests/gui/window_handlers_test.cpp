// SPDX-License-Identifier: MIT
// The browse button, the song list's right click and the list menu's "打开音乐链接", driven
// through a whole Program: real widgets on the offscreen platform, with the folder dialog and
// the desktop's link opener replaced so that nothing modal or outside the test opens.
// Mouse clicks take the window system's path, so a right click makes a context menu request
// as a user's does.
#define QTEST_QPA_MOUSE_HANDLING

#include "gui/program.h"
#include "gui/qt_text.h"
#include "gui/window_handlers.h"

#include "test_support.h"
#include "text/code_page.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;

class WindowHandlersTest : public testing::Test {
protected:
    void SetUp() override
    {
        defaultFolder_ = fs::temp_directory_path() / ("windowhandlers-" + std::to_string(::getpid())) / "K歌歌曲";
        gui::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages_.append(message); };
        hooks.routines = flows::HandlerRoutines {};
        hooks.defaultFolder = defaultFolder_;
        hooks.chooseFolder = [this](QWidget* owner, const QString& prompt, const fs::path& startFolder) {
            chooserOwner_ = owner;
            chooserPrompt_ = prompt;
            chooserStart_ = startFolder;
            return chooserAnswer_;
        };
        hooks.openLink = [this](const QUrl& address) { opened_.push_back(address); };
        program_ = std::make_unique<gui::Program>(std::move(hooks));
    }
    void TearDown() override
    {
        if (QMenu* menu = Window().ListMenu())
            menu->hide();
        program_.reset();
        fs::remove_all(defaultFolder_.parent_path());
    }

    gui::MainWindow& Window() { return program_->Window(); }
    flows::ControlOps& Controls() { return program_->Controls(); }

    int AddSong(const char* utf8Address)
    {
        const int row = Controls().AppendSongRow();
        Controls().SetSongCell(row, 1, text::Utf8StringToText("歌"));
        Controls().SetSongCell(row, 2, text::Utf8StringToText(utf8Address));
        return row;
    }

    fs::path defaultFolder_;
    std::optional<fs::path> chooserAnswer_;
    QWidget* chooserOwner_ = nullptr;
    QString chooserPrompt_;
    fs::path chooserStart_;
    std::vector<QUrl> opened_;
    QStringList messages_;
    std::unique_ptr<gui::Program> program_;
};

TEST_F(WindowHandlersTest, BrowsePutsTheChosenFolderIntoTheFolderBox)
{
    // A name GBK cannot hold: the folder box keeps it as a native path.
    const fs::path chosen = fs::temp_directory_path() / "Lieder ✓ 😀";
    chooserAnswer_ = chosen;
    Window().BrowseButton()->click();
    EXPECT_EQ(chooserOwner_, &Window());
    EXPECT_EQ(chooserPrompt_, QString::fromUtf8("请选择保存文件夹:"));
    EXPECT_EQ(Controls().FolderPath(), chosen);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(WindowHandlersTest, BrowseOpensAtTheFolderInTheBox)
{
    const fs::path base = defaultFolder_.parent_path();
    fs::create_directories(base / "songs" / "歌");
    const struct {
        fs::path box;
        fs::path start;
    } cases[] = {
        { base / "songs" / "歌", base / "songs" / "歌" },
        // Not made yet: the nearest folder that is there.
        { base / "songs" / "new" / "deeper", base / "songs" },
        // An empty box: the default folder, here not made yet either.
        { fs::path(), base },
    };
    for (const auto& c : cases) {
        Controls().SetFolderPath(c.box);
        chooserAnswer_ = std::nullopt;
        Window().BrowseButton()->click();
        EXPECT_EQ(chooserStart_, c.start) << c.box;
    }
}

TEST_F(WindowHandlersTest, CancelledBrowsePutsTheDefaultFolderThereWithoutCreatingIt)
{
    Window().FolderBox()->setText(QStringLiteral("/somewhere/else"));
    chooserAnswer_ = std::nullopt;
    Window().BrowseButton()->click();
    EXPECT_EQ(Controls().FolderPath(), defaultFolder_);
    EXPECT_FALSE(fs::exists(defaultFolder_));
}

TEST_F(WindowHandlersTest, ListMenuOpensBesideThePointerOnlyWithASelectedRow)
{
    Window().ShowCentred();
    QTableWidget* list = Window().SongList();
    QMenu* menu = Window().ListMenu();
    AddSong("https://songs.example.test/1.m4a");
    AddSong("https://songs.example.test/2.m4a");
    const QPoint onFirstRow = list->visualRect(list->model()->index(0, 1)).center();
    const QPoint belowTheRows(onFirstRow.x(), list->viewport()->height() / 2);
    ASSERT_FALSE(list->indexAt(belowTheRows).isValid());

    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, belowTheRows);
    EXPECT_FALSE(menu->isVisible()) << "no row selected";

    list->selectRow(1);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, belowTheRows);
    ASSERT_TRUE(menu->isVisible()) << "a selected row, clicked on empty space";
    EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(belowTheRows) + QPoint(3, 3));
    EXPECT_EQ(Controls().FirstSelectedSongRow(), 1) << "the click on empty space kept the selection";
    menu->hide();

    // A right click on a row selects it first, so the menu then serves that row.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onFirstRow);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(onFirstRow) + QPoint(3, 3));
    EXPECT_EQ(Controls().FirstSelectedSongRow(), 0);
}

struct LinkCase {
    const char* address; // column 2 of the selected row, UTF-8
    const char* opened; // the URL handed to the desktop, or null for none
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << '"' << c.address << '"';
}

class SongLinkTest : public WindowHandlersTest, public testing::WithParamInterface<LinkCase> { };

TEST_P(SongLinkTest, OnlyWebAddressesReachTheDesktop)
{
    AddSong("https://songs.example.test/first.m4a");
    const int row = AddSong(GetParam().address);
    Window().SongList()->selectRow(row);
    Window().OpenSongLinkAction()->trigger();
    if (GetParam().opened) {
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], QUrl(QString::fromUtf8(GetParam().opened)));
    } else {
        EXPECT_TRUE(opened_.empty()) << opened_[0].toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, SongLinkTest,
    testing::Values(LinkCase { "https://songs.example.test/play/a.m4a?fname=a&vkey=Zx%2F9",
                        "https://songs.example.test/play/a.m4a?fname=a&vkey=Zx%2F9" },
        LinkCase { "http://127.0.0.1:8443/s/2.m4a", "http://127.0.0.1:8443/s/2.m4a" },
        LinkCase { "HTTPS://Songs.Example.Test/x", "https://songs.example.test/x" },
        LinkCase { "https://songs.example.test/歌 1.m4a", "https://songs.example.test/%E6%AD%8C%201.m4a" },
        LinkCase { "", nullptr }, LinkCase { "file:///etc/passwd", nullptr },
        LinkCase { "javascript:alert(1)", nullptr }, LinkCase { "ftp://songs.example.test/a.m4a", nullptr },
        LinkCase { "mailto:someone@example.test", nullptr }, LinkCase { "//songs.example.test/a.m4a", nullptr },
        LinkCase { "/tmp/song.m4a", nullptr }, LinkCase { "http://", nullptr }, LinkCase { "https:///path", nullptr },
        LinkCase { "http://exa mple.test/a", nullptr }, LinkCase { "not an address", nullptr },
        LinkCase { " https://songs.example.test/a.m4a", nullptr }));

TEST_F(WindowHandlersTest, SongLinkWithNoSelectedRowOpensNothing)
{
    AddSong("https://songs.example.test/1.m4a");
    Window().OpenSongLinkAction()->trigger();
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(messages_.isEmpty());
}

} // namespace

namespace {

// The program's own folder chooser, answered from inside its modal loop.
class FolderDialogTest : public testing::Test {
protected:
    // The dialog keeps its history in the user's settings; this one keeps it in a folder of
    // its own. Qt reads the variable at the first use of settings, which is this dialog's.
    void SetUp() override
    {
        configHome_ = fs::temp_directory_path() / ("folderdialog-config-" + std::to_string(::getpid()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome_.native()));
    }
    void TearDown() override { fs::remove_all(configHome_); }

    // Runs the chooser; answer gets the dialog once it is open and modal.
    std::optional<fs::path> Choose(std::function<void(QFileDialog&)> answer, const fs::path& startFolder = {})
    {
        QTimer::singleShot(0, [this, answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            caption_ = dialog ? dialog->windowTitle() : QString();
            if (dialog)
                answer(*dialog);
        });
        return gui::ChooseFolderInDialog(&owner_, QString::fromUtf8(gui::FolderPrompt), startFolder);
    }

    fs::path configHome_;
    QWidget owner_;
    QString caption_;
};

TEST_F(FolderDialogTest, ChosenFolderComesBackAndCancelGivesNothing)
{
    const fs::path folder = fs::temp_directory_path() / ("folderdialog-" + std::to_string(::getpid())) / "Lieder ✓";
    fs::create_directories(folder);
    const std::optional<fs::path> chosen = Choose([&](QFileDialog& dialog) {
        dialog.setDirectory(gui::FromPath(folder));
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(caption_, QString::fromUtf8("请选择保存文件夹:"));
    EXPECT_EQ(chosen, folder);
    EXPECT_EQ(Choose([](QFileDialog& dialog) { dialog.reject(); }), std::nullopt);
    // Accepted as it opens, the dialog gives the folder it opened at.
    EXPECT_EQ(Choose([](QFileDialog& dialog) { static_cast<QDialog&>(dialog).accept(); }, folder), folder);
    fs::remove_all(folder.parent_path());
}

} // namespace
