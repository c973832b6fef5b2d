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
    // Held without dashes or "=value"; QtOptionLength compares it with the argument once those are
    // stripped.
    std::string_view name;
    // True when a value follows, either after "=" in the same argument or as the next argument.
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
    // A copy, so stripping the dashes below leaves the caller's list untouched.
    QString argument = arguments[at];
    if (!argument.startsWith(u'-'))
        return 0;
    // Only one or two dashes come off: "--style=fusion" and "-style=fusion" both become
    // "style=fusion", while "---style" keeps a dash and matches nothing.
    argument.remove(0, argument.startsWith(u"--") ? 2 : 1);
    const qsizetype equals = argument.indexOf(u'=');
    // The name is what comes before the first "=", or the whole argument when there is none.
    const QString name = equals < 0 ? argument : argument.left(equals);
    const auto found = std::find_if(QtOptions.begin(), QtOptions.end(),
        [&](const QtOption& option) { return name == QLatin1StringView(option.name.data(), option.name.size()); });
    if (found == QtOptions.end())
        return 0;
    // A flag, or a valued option written as name=value, fills exactly one argument;
    // "-style=fusion" gives 1.
    if (!found->takesValue || equals >= 0)
        return 1;
    // A valued option at the end of the list with nothing after it still counts as Qt's, filling
    // one argument; otherwise it takes the next argument as its value, whatever that argument is.
    return at + 1 < arguments.size() ? 2 : 1;
}

// Walks the list option by option, jumping over each value: {"-platform", "offscreen"} gives 2 at
// 0 and ends true, while a trailing "abc" gives 0 and false. An empty list is true, so no
// arguments at all opens the window.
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

// Only mode and error are set; run keeps its defaults.
Invocation Bad(const QString& error)
{
    Invocation invocation;
    invocation.mode = Invocation::Mode::BadArguments;
    invocation.error = error;
    return invocation;
}

} // namespace

std::optional<std::int64_t> ReadRate(const QString& text)
{
    // Surrounding spaces are ignored, and only the last character can be a unit.
    QString number = text.trimmed();
    double unit = 1;
    if (number.endsWith(u'k', Qt::CaseInsensitive))
        unit = 1024;
    else if (number.endsWith(u'm', Qt::CaseInsensitive))
        unit = 1024.0 * 1024.0;
    if (unit != 1)
        number.chop(1);
    if (number.isEmpty() || !std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit() || c == u'.'; }))
        return std::nullopt;
    bool ok = false;
    // "1.5M" gives 1.5 x 1048576 = 1572864 bytes per second.
    const double value = number.toDouble(&ok) * unit;
    constexpr double Most = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    // Written as !(value >= 1), so a NaN is refused along with "0" and "0.5".
    if (!ok || !(value >= 1) || value > Most)
        return std::nullopt;
    // The fraction is dropped: "1.5" gives 1.
    return static_cast<std::int64_t>(value);
}

Invocation ReadArguments(const QStringList& arguments)
{
    // The default Invocation has mode Window and no run options.
    if (OnlyQtOptions(arguments))
        return {};

    QCommandLineParser parser;
    // Short options combine as the peers' do: -qj8 is -q -j 8.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Descriptions stay empty: HelpText holds the text that --help prints.
    const QCommandLineOption uid(QStringLiteral("uid"), QString(), QStringLiteral("UID"));
    const QCommandLineOption batch(
        QStringList { QStringLiteral("a"), QStringLiteral("batch-file") }, QString(), QStringLiteral("FILE"));
    const QCommandLineOption folder(
        QStringList { QStringLiteral("d"), QStringLiteral("folder") }, QString(), QStringLiteral("DIR"));
    const QCommandLineOption jobs(QStringList { QStringLiteral("j"), QStringLiteral("jobs") }, QString(), QStringLiteral("N"));
    const QCommandLineOption quiet(QStringList { QStringLiteral("q"), QStringLiteral("quiet") });
    const QCommandLineOption verbose(QStringList { QStringLiteral("v"), QStringLiteral("verbose") });
    const QCommandLineOption simulate(QStringList { QStringLiteral("s"), QStringLiteral("simulate") });
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption noSubfolders(QStringLiteral("no-subfolders"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("URL"));
    const QCommandLineOption limitRate(QStringLiteral("limit-rate"), QString(), QStringLiteral("RATE"));
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("V"), QStringLiteral("version") });
    parser.addOptions({ uid, batch, folder, jobs, quiet, verbose, simulate, json, noSubfolders, proxy, limitRate, help,
        version });
    // The parser skips the first entry, the program's name.
    if (!parser.parse(QStringList { QStringLiteral("songsaver") } + arguments))
        return Bad(parser.errorText());
    // Help and version win over every later check, so "--help -q -v" prints the help; only a parse
    // error comes before them.
    if (parser.isSet(help))
        return { .mode = Invocation::Mode::Help, .run = {}, .error = {} };
    if (parser.isSet(version))
        return { .mode = Invocation::Mode::Version, .run = {}, .error = {} };
    // These options take a single value, so a repeat is refused. The message names the option's
    // last name, the long one, e.g. "folder" for -d.
    for (const QCommandLineOption* single : { &folder, &jobs, &proxy, &limitRate }) {
        if (parser.values(*single).size() > 1)
            return Bad(QCoreApplication::translate("cli", "选项 --%1 只能给一次").arg(single->names().last()));
    }
    if (parser.isSet(quiet) && parser.isSet(verbose))
        return Bad(QCoreApplication::translate("cli", "--quiet 与 --verbose 不能同时使用"));

    Invocation invocation;
    invocation.mode = Invocation::Mode::Run;
    RunOptions& run = invocation.run;
    // --uid first, as the command line always took it, then the bare arguments in order.
    for (const QString& typed : parser.values(uid) + parser.positionalArguments()) {
        // A blank target anywhere refuses the whole run; the others are kept trimmed.
        if (typed.trimmed().isEmpty())
            return Bad(QCoreApplication::translate("cli", "请输入UID"));
        run.targets.push_back(typed.trimmed().toStdString());
    }
    for (const QString& file : parser.values(batch)) {
        // "-" is not empty and passes, standing for standard input; an empty name is refused.
        if (file.isEmpty())
            return Bad(QCoreApplication::translate("cli", "--batch-file 需要一个文件（- 为标准输入）"));
        // encodeName gives the name's bytes in the local file-name encoding.
        run.batchFiles.push_back(QFile::encodeName(file).toStdString());
    }
    // Batch files alone are enough here; whether they hold any target is left to the run.
    if (run.targets.empty() && run.batchFiles.empty())
        return Bad(QCoreApplication::translate("cli", "缺少 UID 或地址"));
    if (parser.isSet(folder)) {
        const QString dir = parser.value(folder);
        if (dir.isEmpty())
            return Bad(QCoreApplication::translate("cli", "--folder 需要一个文件夹"));
        run.folder = std::filesystem::path(QFile::encodeName(dir).toStdString());
    }
    if (parser.isSet(jobs)) {
        bool number = false;
        const int count = parser.value(jobs).toInt(&number);
        // toInt refuses "4.0" and "four"; the count must lie from 1 to MaxJobs.
        if (!number || count < 1 || count > MaxJobs)
            return Bad(QCoreApplication::translate("cli", "--jobs 须为 1 到 %1 之间的整数").arg(MaxJobs));
        run.jobs = count;
    }
    if (parser.isSet(proxy)) {
        const QString address = parser.value(proxy).trimmed();
        const qsizetype scheme = address.indexOf(QStringLiteral("://"));
        const QString schemeName = scheme < 0 ? QString() : address.left(scheme).toLower();
        // libcurl would take socks and other schemes too; the program promises http and https.
        if (address.isEmpty() || address.contains(u' ')
            || (scheme >= 0 && schemeName != u"http" && schemeName != u"https"))
            return Bad(QCoreApplication::translate("cli", "--proxy 须为 host:port 或 http:// / https:// 地址"));
        run.proxy = address.toStdString();
    }
    if (parser.isSet(limitRate)) {
        const std::optional<std::int64_t> rate = ReadRate(parser.value(limitRate));
        // ReadRate alone would take 1, so the MinLimitRate floor is checked here: "999" is
        // refused, "1k" is taken.
        if (!rate || *rate < MinLimitRate)
            return Bad(QCoreApplication::translate("cli", "--limit-rate 须为每秒字节数，不少于 1k，可带 k 或 M，例如 500k"));
        run.limitRate = *rate;
    }
    run.quiet = parser.isSet(quiet);
    run.verbose = parser.isSet(verbose);
    run.simulate = parser.isSet(simulate);
    run.json = parser.isSet(json);
    // Subfolders stay on unless --no-subfolders is given; RunCommandLine uses them only with
    // several targets.
    run.subfolders = !parser.isSet(noSubfolders);
    return invocation;
}

QString HelpText()
{
    // MaxJobs fills %1 after translation, so every translation must keep the placeholder.
    return QCoreApplication::translate("cli",
        "用法：songsaver [选项] UID|地址...\n"
        "      songsaver [选项] -a 文件\n"
        "      songsaver --help | --version\n"
        "\n"
        "不带参数时打开窗口。给出用户（UID，或从浏览器复制的主页地址）时不开窗口：\n"
        "查询该用户，解析全部歌曲，并把每首歌下载为 \"歌曲名称.m4a\"。给出某首歌的\n"
        "播放页地址时只保存这一首。多个用户依次保存，各自放进以昵称命名的子文件夹。\n"
        "\n"
        "  UID|地址              用户的 UID、主页地址，或一首歌的播放页地址\n"
        "      --uid UID         同上（可给多次）\n"
        "  -a, --batch-file 文件 从文件读取 UID 与地址，每行一个，# 起为注释；- 为标准输入\n"
        "  -d, --folder 文件夹   保存到此文件夹（不存在时创建）；默认与窗口相同\n"
        "      --no-subfolders   多个用户时也不建子文件夹，全部放进同一文件夹\n"
        "  -j, --jobs N          同时进行的请求数，1 到 %1，默认 4\n"
        "  -s, --simulate        只查询与解析，列出将保存的歌曲；不写文件，不下载音频\n"
        "      --json            每首歌结束时与每个用户结束时在标准输出写一行 JSON，不显示进度\n"
        "      --proxy 代理      所有请求经此 HTTP 代理（host:port 或 http://host:port）\n"
        "      --limit-rate 速率 整个运行每秒最多接收的字节数，可带 k 或 M，例如 500k\n"
        "  -q, --quiet           不显示进度，只显示错误\n"
        "  -v, --verbose         在标准错误显示每个请求（地址、状态、用时）、每次重试与失败原因\n"
        "  -h, --help            显示本帮助\n"
        "  -V, --version         显示版本\n"
        "\n"
        "同一文件夹再次运行时，已保存的歌曲不会重新下载（文件夹中的\n"
        ".songsaver-index.sqlite3 记录已保存的歌曲，窗口与命令行共用）。\n"
        "按 Ctrl+C 停止：正在下载的歌曲不留下半个文件。\n"
        "服务器给出的文字（昵称、歌名、原因）中的控制字符以转义形式显示。\n"
        "\n"
        "退出状态（多个用户时取最差者）：0 全部歌曲已保存；1 有歌曲失败或未能列出；\n"
        "2 参数错误或用户不存在；130 被 Ctrl+C 中断；141 输出的读取方已关闭。\n")
        .arg(MaxJobs);
}

} // namespace cli
