// SPDX-License-Identifier: MIT
// The window reads the same under any desktop: every text at least 4.5:1 against what lies
// behind it under a light and a dark system palette, Qt's own texts in Chinese whatever the
// locale, and no settings file left behind by the folder dialog.
#include "gui/main_window.h"
#include "gui/png_picture.h"
#include "gui/program.h"

#include "test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The relative luminance of a colour and the contrast ratio of two, as the web's accessibility
// guidelines define them.
double Luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double ReadableContrast = 4.5;

// A desktop's dark palette: light texts on dark faces, as dark themes give Qt.
QPalette DarkPalette()
{
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Base, QColor(0x35, 0x35, 0x35));
    return dark;
}

struct PaletteCase {
    const char* name;
    QPalette (*make)();
};

void PrintTo(const PaletteCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContrastTest : public testing::TestWithParam<PaletteCase> {
protected:
    void SetUp() override
    {
        saved_ = QApplication::palette();
        QApplication::setPalette(GetParam().make());
    }
    void TearDown() override { QApplication::setPalette(saved_); }

    QPalette saved_;
};

TEST_P(ContrastTest, EveryTextIsReadableOnWhatLiesBehindIt)
{
    gui::MainWindow window;
    const QImage picture = gui::LoadPngFile(QStringLiteral(":/pictures/background.png"));
    ASSERT_FALSE(picture.isNull());

    // Labels have no background of their own: their text lies on the window's picture, so the
    // least contrast over the picture's pixels under each label counts.
    for (const QLabel* label : window.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label == window.AvatarBox())
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        const QColor text = label->palette().color(QPalette::Active, label->foregroundRole());
        double least = 100;
        const QRect area = label->geometry().intersected(picture.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                least = std::min(least, Contrast(text, picture.pixelColor(x, y)));
        EXPECT_GE(least, ReadableContrast);
    }

    struct Pair {
        const char* what;
        const QWidget* widget;
        QPalette::ColorGroup group;
        QPalette::ColorRole text;
        QPalette::ColorRole background;
    };
    const QWidget* header = window.SongList()->horizontalHeader();
    const Pair pairs[] = {
        { "uid box", window.UidBox(), QPalette::Active, QPalette::Text, QPalette::Base },
        { "greyed nickname box", window.NicknameBox(), QPalette::Disabled, QPalette::Text, QPalette::Base },
        { "folder box", window.FolderBox(), QPalette::Active, QPalette::Text, QPalette::Base },
        { "folder box selection", window.FolderBox(), QPalette::Inactive, QPalette::HighlightedText,
            QPalette::Highlight },
        { "button", window.QueryButton(), QPalette::Active, QPalette::ButtonText, QPalette::Button },
        { "greyed button", window.QueryButton(), QPalette::Disabled, QPalette::ButtonText, QPalette::Button },
        { "list", window.SongList(), QPalette::Active, QPalette::Text, QPalette::Base },
        { "list selection", window.SongList(), QPalette::Inactive, QPalette::HighlightedText, QPalette::Highlight },
        { "list header", header, QPalette::Active, QPalette::ButtonText, QPalette::Button },
        { "status bar", window.StatusText(), QPalette::Active, QPalette::WindowText, QPalette::Window },
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.what);
        const QPalette& palette = pair.widget->palette();
        EXPECT_GE(Contrast(palette.color(pair.group, pair.text), palette.color(pair.group, pair.background)),
            ReadableContrast);
    }
    // A failed row: its text on its own colour and on the list's.
    const QColor failedText = QColor::fromRgba(gui::FailedRowText);
    EXPECT_GE(Contrast(failedText, QColor::fromRgba(gui::FailedRowBackground)), ReadableContrast);
    EXPECT_GE(Contrast(failedText, window.SongList()->palette().color(QPalette::Base)), ReadableContrast);
}

INSTANTIATE_TEST_SUITE_P(SystemPalettes, ContrastTest,
    testing::Values(PaletteCase { "light", [] { return QPalette(QColor(0xEF, 0xEF, 0xEF)); } },
        PaletteCase { "dark", DarkPalette }),
    [](const testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

// Takes out, at its end, every translator the test put in, and the locale it set.
class WindowTranslations : public testing::Test {
protected:
    void TearDown() override
    {
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QLocale::setDefault(saved_);
    }
    QLocale saved_;
};

TEST_F(WindowTranslations, QtsOwnTextsAreChineseUnderAnyLocale)
{
    for (const QLocale& locale : { QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates) }) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        ASSERT_TRUE(gui::InstallWindowTranslations()) << "qtbase_zh_CN.qm is missing (package qt6-translations-l10n)";
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
}

// The folder dialog of a whole program, run in a child with a configuration folder of its own
// (Qt reads the folder's name once per process); the parent looks into it afterwards.
constexpr char ConfigVariable[] = "SONGSAVER_TEST_NO_SETTINGS_CONFIG";

TEST(NoSettingsChild, BrowseWithTheProgramsOwnDialog)
{
    if (qEnvironmentVariableIsEmpty(ConfigVariable))
        GTEST_SKIP() << "run by FolderDialogLeavesNoSettingsFile";
    const fs::path chosen = fs::path(qEnvironmentVariable(ConfigVariable).toStdString()).parent_path() / "chosen";
    fs::create_directories(chosen);
    guitest::RecordingProgram recorder(flows::HandlerRoutines {});
    gui::Program& program = *recorder.program;
    program.Show();
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(chosen.string()));
        static_cast<QDialog*>(dialog)->accept();
    });
    program.Window().BrowseButton()->click();
    EXPECT_EQ(program.Controls().FolderPath(), chosen);
}

TEST(NoSettings, FolderDialogLeavesNoSettingsFile)
{
    const fs::path root = fs::temp_directory_path() / ("nosettings-" + std::to_string(::getpid()));
    const fs::path config = root / "config";
    fs::remove_all(root);
    fs::create_directories(config);
    const pid_t child = guitest::SpawnThisTestProgram("NoSettingsChild.*",
        { std::string(ConfigVariable) + "=" + config.string(), "XDG_CONFIG_HOME=" + config.string(),
            "HOME=" + root.string() });
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(config))
        left.push_back(entry.path().lexically_relative(config).string());
    const bool chose = fs::is_directory(root / "chosen");
    fs::remove_all(root);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";
    EXPECT_TRUE(chose);
    EXPECT_EQ(left, std::vector<std::string> {});
}

} // namespace
