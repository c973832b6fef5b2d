// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

#include <QString>

#include <filesystem>

namespace gui {

/// The program's own text (UTF-8, marked with QT_TRANSLATE_NOOP("SongSaver", ...)) in the
/// language of the translation loaded for the user; itself while none is (zh_CN is the source
/// language). A text made of parts, such as a status with a number in it, comes back as it is.
QString Translated(const char* utf8);

/// GBK program text as a Qt string; bytes GBK cannot decode become U+FFFD.
QString ToQString(const text::Text& text);

/// A Qt string as GBK program text; characters GBK lacks become "?".
text::Text FromQString(const QString& string);

/// A Qt string naming a file or folder as a native path, without passing through GBK.
std::filesystem::path ToPath(const QString& string);

/// A native path as a Qt string.
QString FromPath(const std::filesystem::path& path);

} // namespace gui
