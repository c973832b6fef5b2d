// SPDX-License-Identifier: MIT
#include "flows/translations.h"
#include "gui/program.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Takes out, at its end, every translator a test put in, so that other tests see Qt's own texts.
class TranslationsLoaded : public testing::Test {
protected:
    void TearDown() override
    {
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

TEST_F(TranslationsLoaded, QtsOwnButtonsAndMenusSpeakChineseUnderAChineseLocale)
{
    ASSERT_TRUE(flows::InstallTranslations(QLocale(QLocale::Chinese, QLocale::China)))
        << "qtbase_zh_CN.qm is missing (package qt6-translations-l10n)";

    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));

    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (const QAction* action : menu->actions())
        items << action->text();
    EXPECT_TRUE(items.join(u'|').contains(QString::fromUtf8("粘贴"))) << items.join(u'|').toStdString();
}

TEST_F(TranslationsLoaded, AnotherLocaleKeepsQtsEnglish)
{
    // Qt's English needs no file: nothing is loaded, and the buttons keep their own texts.
    EXPECT_FALSE(flows::InstallTranslations(QLocale(QLocale::English, QLocale::UnitedStates)));
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

// A translation to a made-up language: every text of the program's own that it knows gets a
// mark around it, so that a test can see which texts go through the translation.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArrayView(context) != "SongSaver")
            return {};
        return QStringLiteral("<") + QString::fromUtf8(source) + QStringLiteral(">");
    }
    bool isEmpty() const override { return false; }
};

TEST_F(TranslationsLoaded, TheProgramsOwnTextsGoThroughTheTranslation)
{
    auto* translator = new MarkingTranslator;
    translator->setParent(QCoreApplication::instance());
    ASSERT_TRUE(QCoreApplication::installTranslator(translator));

    QStringList messages;
    gui::ProgramHooks hooks;
    hooks.showMessage = [&messages](const QString& message) { messages << message; };
    hooks.routines = flows::HandlerRoutines {};
    gui::Program program(std::move(hooks));
    EXPECT_EQ(program.Window().QueryButton()->text(), QString::fromUtf8("<查询用户>"));
    EXPECT_EQ(program.Window().CollectButton()->text(), QString::fromUtf8("<解析歌曲>"));
    EXPECT_EQ(program.Window().SongList()->horizontalHeaderItem(1)->text(), QString::fromUtf8("<歌曲名称>"));

    // An empty UID box: the handler's message, made in the flows, is shown translated.
    program.Window().QueryButton()->click();
    EXPECT_EQ(messages, QStringList { QString::fromUtf8("<请输入UID>") });
}

} // namespace
