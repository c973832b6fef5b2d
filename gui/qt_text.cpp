// SPDX-License-Identifier: MIT
#include "gui/qt_text.h"

#include "text/code_page.h"

#include <QCoreApplication>
#include <QFile>

namespace gui {

QString Translated(const char* utf8)
{
    // The "SongSaver" context must match the QT_TRANSLATE_NOOP marks, or the lookup falls back to
    // the text itself.
    return QCoreApplication::translate("SongSaver", utf8);
}

QString ToQString(const text::Text& text)
{
    return QString::fromStdString(text::TextToUtf8(text));
}

text::Text FromQString(const QString& string)
{
    return text::Utf8StringToText(string.toStdString());
}

std::filesystem::path ToPath(const QString& string)
{
    // encodeName yields the local 8-bit file-name bytes, never GBK.
    return QFile::encodeName(string).toStdString();
}

QString FromPath(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace gui
