/*
 * Frees the homepage answer and its parsed document at program end, and picks the default download
 * folder: the fixed leaf under the program's own folder when this process may write there, else
 * under the user's download folder.
 */
#include "app/app_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace app {

void ReleaseAppState(AppState& state)
{
    // Swapping with an empty temporary hands the buffer to it, so the storage is freed rather than
    // kept as clear() may do.
    text::Text().swap(state.homepageText);
    state.homepageDocument.Destroy();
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
    // encodeName turns each Qt path into the local 8-bit file-name encoding before it becomes a
    // filesystem path.
    const auto runDir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    const auto downloadDir
        = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).toStdString();
    return DefaultFolderNameFor(runDir, downloadDir);
}

} // namespace app
