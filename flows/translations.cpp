// SPDX-License-Identifier: MIT
#include "flows/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace flows {
namespace {

// Loads one translation file into the application; it stays loaded as long as the application.
bool Install(const QLocale& locale, const QString& name, const QStringList& folders)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        if (translator->load(locale, name, QStringLiteral("_"), folder) && QCoreApplication::installTranslator(translator))
            return true;
    }
    delete translator;
    return false;
}

} // namespace

bool InstallTranslations(const QLocale& locale)
{
    if (QCoreApplication::instance() == nullptr)
        return false;
    const bool qtLoaded
        = Install(locale, QStringLiteral("qtbase"), { QLibraryInfo::path(QLibraryInfo::TranslationsPath) });
    // Beside an installed program (share/songsaver/translations) or a built one (translations/).
    const QDir programFolder(QCoreApplication::applicationDirPath());
    Install(locale, QStringLiteral("songsaver"),
        { programFolder.filePath(QStringLiteral("../share/songsaver/translations")),
            programFolder.filePath(QStringLiteral("translations")) });
    return qtLoaded;
}

} // namespace flows
