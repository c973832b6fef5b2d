// SPDX-License-Identifier: MIT
#include "flows/app_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace flows {

void RestartCollection(AppState& state)
{
    // Only the walk's progress is reset; songTotal, pageCount, homepageText and owners keep their
    // values.
    state.pageCursor = 1;
    state.failedPages.clear();
    state.resumePage = 0;
    state.resumeEntries = 0;
    state.listedShareIds.clear();
    state.missingSongs = 0;
    state.pageOneUid.clear();
}

void ReleaseAppState(AppState& state)
{
    // Swapping with empty temporaries frees the storage itself, which clear() could keep as
    // capacity.
    text::Text().swap(state.homepageText);
    text::Text().swap(state.pageOneUid);
    state.homepageDocument.Destroy();
    std::vector<std::int32_t>().swap(state.failedPages);
    std::set<text::Text>().swap(state.listedShareIds);
    state.owners.Clear();
}

bool IsUnderInstallPrefix(const std::filesystem::path& folder, const std::filesystem::path& home)
{
    // Normalising first stops "/usr/../home/x" from counting as under /usr.
    const std::filesystem::path normal = folder.lexically_normal();
    for (const std::string_view prefix : InstallPrefixes) {
        std::filesystem::path root;
        if (prefix.starts_with("~/")) {
            if (home.empty())
                continue;
            root = home / prefix.substr(2);
        } else {
            root = prefix;
        }
        const std::filesystem::path relative = normal.lexically_relative(root.lexically_normal());
        // "/usr/bin" against "/usr" gives "bin" (under), "/usrdata" gives "../usrdata" (not), and
        // "/usr" itself gives "." (under); an empty result means the two cannot be related.
        if (!relative.empty() && *relative.begin() != "..")
            return true;
    }
    return false;
}

std::filesystem::path DefaultFolderNameFor(
    const std::filesystem::path& runDir, const std::filesystem::path& musicDir, const std::filesystem::path& home)
{
    // The error_code overloads keep failures from throwing; error is overwritten by
    // weakly_canonical, so only that call's outcome decides below.
    std::error_code error;
    // access() rather than permission bits: it answers for this process, ACLs and read-only
    // mounts included.
    const bool runDirWritable
        = std::filesystem::is_directory(runDir, error) && ::access(runDir.c_str(), W_OK | X_OK) == 0;
    // The run directory as the file system has it, so that a link into /usr counts as /usr.
    const std::filesystem::path realRunDir = std::filesystem::weakly_canonical(runDir, error);
    // When the real path cannot be found, the run directory is checked as given.
    const bool installed = IsUnderInstallPrefix(error ? runDir : realRunDir, home);
    return (runDirWritable && !installed ? runDir : musicDir) / DefaultFolderLeaf;
}

std::filesystem::path DefaultFolderName()
{
    // QFile::encodeName gives the path in the file system's local 8-bit encoding.
    const auto local = [](const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); };
    const std::filesystem::path runDir = local(QCoreApplication::applicationDirPath());
    const std::filesystem::path home = local(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    std::filesystem::path music = local(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    if (music.empty())
        music = home;
    return DefaultFolderNameFor(runDir, music, home);
}

} // namespace flows
