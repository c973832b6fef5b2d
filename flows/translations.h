// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>

namespace flows {

/// Loads Qt's own translation (qtbase, from the qt6-translations-l10n files) for the locale
/// into the running application, so that Qt's buttons, menus and dialogs speak the window's
/// language, and the program's own translation for it (songsaver_<locale>.qm) where one is
/// installed; zh_CN, the program's source language, needs none. Needs a QCoreApplication,
/// which owns what is loaded. True when Qt's translation was loaded.
bool InstallTranslations(const QLocale& locale = QLocale());

} // namespace flows
