// SPDX-License-Identifier: MIT
#include "cli/targets.h"

#include "service/share_address.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace cli {
namespace {

std::string Tr(const char* source)
{
    return QCoreApplication::translate("cli", source).toStdString();
}

constexpr std::string_view Blanks = " \t\r\n\f\v";

// Gives a view into text without its leading and trailing blanks, empty when text is all blanks;
// for "  12 \r", first is 2 and the last non-blank is at 3, so the view is "12".
std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

} // namespace

TargetReading ReadTarget(std::string_view typed, std::string_view host)
{
    // The address parser, the UID check and every Target's typed field all see this trimmed text,
    // not the raw argument.
    const std::string_view text = Trimmed(typed);
    TargetReading reading;
    const service::ShareAddress address = service::ReadShareAddress(text, host);
    switch (address.kind) {
    case service::ShareAddress::Kind::Homepage:
        reading.target = Target { Target::Kind::User, address.uid, {}, std::string(text) };
        return reading;
    case service::ShareAddress::Kind::PlayPage:
        // A play page yields a Song target whose uid may be empty when the link carries none; its
        // shareId is what UniqueTargets tells songs apart by.
        reading.target = Target { Target::Kind::Song, address.uid, address.shareId, std::string(text) };
        return reading;
    case service::ShareAddress::Kind::NotAnAddress:
        break;
    }
    // A UID typed as it is may hold what an address can carry it with unchanged, nothing else:
    // anything else is an address of another site or a slip.
    if (service::IsPlainIdentifier(text)) {
        reading.target = Target { Target::Kind::User, std::string(text), {}, std::string(text) };
        return reading;
    }
    // Text that is empty after trimming was only blanks, so it gets the shorter message without
    // the text appended.
    reading.error = text.empty()
        ? Tr(QT_TRANSLATE_NOOP("cli", "空的UID"))
        : Tr(QT_TRANSLATE_NOOP("cli", "既不是UID，也不是本服务的主页或播放页地址：")) + std::string(text);
    return reading;
}

std::vector<std::string> ReadBatchText(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string> entries;
    while (!text.empty()) {
        // Without a newline the rest is the last line and text becomes empty, so a final "\n" adds
        // no empty entry; a "\r" before "\n" stays in line until Trimmed drops it.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        // A "#" inside an address is its fragment, which can carry the UID; one that starts a
        // line or follows a blank starts a comment.
        for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
            if (at == 0 || Blanks.find(line[at - 1]) != std::string_view::npos) {
                line = line.substr(0, at);
                break;
            }
        }
        line = Trimmed(line);
        if (!line.empty())
            entries.emplace_back(line);
    }
    return entries;
}

BatchReading ReadBatchFile(const std::string& path, std::FILE* standardInput)
{
    BatchReading reading;
    // The "e" mode flag (a glibc extension) opens the file close-on-exec; "-" reads the caller's
    // stream, which is never opened or closed here.
    std::FILE* file = path == "-" ? standardInput : std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        reading.error = Tr(QT_TRANSLATE_NOOP("cli", "无法读取批量文件 ")) + path + "：" + std::strerror(errno);
        return reading;
    }
    std::string text;
    char buffer[65536];
    bool tooLarge = false;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        // The check comes before the append, so text never grows past MaxBatchBytes: a file of
        // exactly that size is read, and one byte more stops at the chunk that would overflow it.
        if (text.size() + got > MaxBatchBytes) {
            tooLarge = true;
            break;
        }
        text.append(buffer, got);
    }
    // ferror must be read before fclose, since the stream cannot be asked once closed.
    const bool failed = std::ferror(file) != 0;
    if (file != standardInput)
        std::fclose(file);
    // A too-large file is reported as such, even if a read error came too.
    if (tooLarge)
        reading.error = Tr(QT_TRANSLATE_NOOP("cli", "批量文件过大（超过 16 MiB）：")) + path;
    else if (failed)
        reading.error = Tr(QT_TRANSLATE_NOOP("cli", "无法读取批量文件 ")) + path;
    else
        reading.entries = ReadBatchText(text);
    return reading;
}

// Users and songs have separate sets, so a UID and a share id with the same text do not hide each
// other; the first occurrence, with its typed text, is the one kept.
std::vector<Target> UniqueTargets(const std::vector<Target>& targets)
{
    std::set<std::string> users;
    std::set<std::string> songs;
    std::vector<Target> unique;
    for (const Target& target : targets) {
        const bool first
            = target.kind == Target::Kind::User ? users.insert(target.uid).second : songs.insert(target.shareId).second;
        if (first)
            unique.push_back(target);
    }
    return unique;
}

} // namespace cli
