#include "flows/app_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace flows {

void RestartCollection(AppState& state)
{
    state.pageCursor = 1;
    state.failedPages.clear();
    state.resumePage = 0;
    state.resumeEntries = 0;
}

void ReleaseAppState(AppState& state)
{
    text::Text().swap(state.homepageText);
    state.homepageDocument.Destroy();
    std::vector<std::int32_t>().swap(state.failedPages);
    state.owners.Clear();
}

std::filesystem::path DefaultFolderNameFor(
    const std::filesystem::path& runDir, const std::filesystem::path& downloadDir)
{
    std::error_code error;
    // access() rather than permission bits: it answers for this process, ACLs and read-only
    // mounts included.
    const bool runDirWritable
        = std::filesystem::is_directory(runDir, error) && ::access(runDir.c_str(), W_OK | X_OK) == 0;
    return (runDirWritable ? runDir : downloadDir) / DefaultFolderLeaf;
}

std::filesystem::path DefaultFolderName()
{
    const auto runDir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    const auto downloadDir
        = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).toStdString();
    return DefaultFolderNameFor(runDir, downloadDir);
}

} // namespace flows
