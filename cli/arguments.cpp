// SPDX-License-Identifier: MIT
#include "cli/arguments.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <array>
#include <string_view>

namespace cli {
namespace {

// QGuiApplication's and QApplication's own options, each with whether a value follows it. Qt
// takes them with one dash or two.
struct QtOption {
    std::string_view name;
    bool takesValue;
};
constexpr std::array QtOptions {
    QtOption { "platform", true },
    QtOption { "platformpluginpath", true },
    QtOption { "platformtheme", true },
    QtOption { "plugin", true },
    QtOption { "qmljsdebugger", true },
    QtOption { "qwindowgeometry", true },
    QtOption { "qwindowicon", true },
    QtOption { "qwindowtitle", true },
    QtOption { "reverse", false },
    QtOption { "session", true },
    QtOption { "display", true },
    QtOption { "geometry", true },
    QtOption { "style", true },
    QtOption { "stylesheet", true },
    QtOption { "widgetcount", false },
    QtOption { "nograb", false },
    QtOption { "dograb", false },
    QtOption { "sync", false },
};

// How many arguments a Qt option at arguments[at] takes up (itself and its value); 0 when it
// is none of Qt's.
qsizetype QtOptionLength(const QStringList& arguments, qsizetype at)
{
    QString argument = arguments[at];
    if (!argument.startsWith(u'-'))
        return 0;
    argument.remove(0, argument.startsWith(u"--") ? 2 : 1);
    const qsizetype equals = argument.indexOf(u'=');
    const QString name = equals < 0 ? argument : argument.left(equals);
    const auto found = std::find_if(QtOptions.begin(), QtOptions.end(),
        [&](const QtOption& option) { return name == QLatin1StringView(option.name.data(), option.name.size()); });
    if (found == QtOptions.end())
        return 0;
    if (!found->takesValue || equals >= 0)
        return 1;
    return at + 1 < arguments.size() ? 2 : 1;
}

bool OnlyQtOptions(const QStringList& arguments)
{
    for (qsizetype at = 0; at < arguments.size();) {
        const qsizetype length = QtOptionLength(arguments, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

Invocation Bad(const QString& error)
{
    Invocation invocation;
    invocation.mode = Invocation::Mode::BadArguments;
    invocation.error = error;
    return invocation;
}

} // namespace

Invocation ReadArguments(const QStringList& arguments)
{
    if (OnlyQtOptions(arguments))
        return {};

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption uid(QStringLiteral("uid"), QString(), QStringLiteral("UID"));
    const QCommandLineOption folder(QStringLiteral("folder"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption jobs(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") });
    parser.addOptions({ uid, folder, jobs, quiet, help, version });
    // The parser skips the first entry, the program's name.
    if (!parser.parse(QStringList { QStringLiteral("songsaver") } + arguments))
        return Bad(parser.errorText());
    if (parser.isSet(help))
        return { .mode = Invocation::Mode::Help, .run = {}, .error = {} };
    if (parser.isSet(version))
        return { .mode = Invocation::Mode::Version, .run = {}, .error = {} };
    if (!parser.positionalArguments().isEmpty())
        return Bad(QCoreApplication::translate("cli", "多余的参数：%1").arg(parser.positionalArguments().join(u' ')));
    for (const QCommandLineOption* single : { &uid, &folder, &jobs }) {
        if (parser.values(*single).size() > 1)
            return Bad(QCoreApplication::translate("cli", "选项 --%1 只能给一次").arg(single->names().first()));
    }
    if (!parser.isSet(uid))
        return Bad(QCoreApplication::translate("cli", "缺少 --uid UID"));

    Invocation invocation;
    invocation.mode = Invocation::Mode::Run;
    invocation.run.uid = parser.value(uid).trimmed().toStdString();
    if (invocation.run.uid.empty())
        return Bad(QCoreApplication::translate("cli", "请输入UID"));
    if (parser.isSet(folder)) {
        const QString dir = parser.value(folder);
        if (dir.isEmpty())
            return Bad(QCoreApplication::translate("cli", "--folder 需要一个文件夹"));
        invocation.run.folder = std::filesystem::path(QFile::encodeName(dir).toStdString());
    }
    if (parser.isSet(jobs)) {
        bool number = false;
        const int count = parser.value(jobs).toInt(&number);
        if (!number || count < 1 || count > MaxJobs)
            return Bad(QCoreApplication::translate("cli", "--jobs 须为 1 到 %1 之间的整数").arg(MaxJobs));
        invocation.run.jobs = count;
    }
    invocation.run.quiet = parser.isSet(quiet);
    return invocation;
}

QString HelpText()
{
    return QCoreApplication::translate("cli",
        "用法：songsaver [--uid UID [--folder 文件夹] [--jobs N] [--quiet]]\n"
        "      songsaver --help | --version\n"
        "\n"
        "不带参数时打开窗口。带 --uid 时不开窗口：查询该用户，解析全部歌曲，\n"
        "并把每首歌下载为 \"歌曲名称.m4a\"。\n"
        "\n"
        "  --uid UID        要保存其歌曲的用户 UID\n"
        "  --folder 文件夹  保存到此文件夹（不存在时创建）；默认与窗口相同\n"
        "  --jobs N         同时进行的请求数，1 到 %1，默认 4\n"
        "  --quiet          不显示进度，只显示错误\n"
        "  -h, --help       显示本帮助\n"
        "  -v, --version    显示版本\n"
        "\n"
        "同一文件夹再次运行时，已保存的歌曲不会重新下载（文件夹中的\n"
        ".songsaver-index.sqlite3 记录已保存的歌曲，窗口与命令行共用）。\n"
        "按 Ctrl+C 停止：正在下载的歌曲不留下半个文件。\n"
        "\n"
        "退出状态：0 全部歌曲已保存；1 有歌曲失败；2 参数错误或用户不存在；\n"
        "130 被 Ctrl+C 中断。\n")
        .arg(MaxJobs);
}

} // namespace cli
