// SPDX-License-Identifier: MIT
#include "library/song_download.h"

#include "library/sha256.h"
#include "library/part_file.h"

namespace library {
namespace {

bool IsSuccess(long status)
{
    return status >= 200 && status < 300;
}

/// One GET into a fresh temporary file, committed only when the whole body came in with a 2xx.
SongDownloadResult TryDownload(
    const SongDownloadRequest& request, const DownloadFolder& folder, const text::Text& url, std::string& headerBlock)
{
    SongDownloadResult result;
    PartFile file;
    if (!file.Open(folder, request.fileName)) {
        result.failure = DownloadFailure::FolderNotWritable;
        return result;
    }

    http::TransportRequest get;
    get.url = url;
    get.userAgent = DownloadAgent;
    get.connectTimeout = DownloadConnectTimeout;
    get.stallTimeout = request.stallTimeout;
    get.cancel = request.cancel;
    bool writeFailed = false;
    // Hashed as it arrives, so that recording the song never reads a large file back.
    library::Sha256 hash;
    const bool hashing = static_cast<bool>(request.finish);
    get.bodySink = [&file, &writeFailed, &hash, hashing](std::string_view bytes) {
        writeFailed = !file.Write(bytes.data(), bytes.size());
        if (hashing && !writeFailed)
            hash.Update(bytes.data(), bytes.size());
        return !writeFailed;
    };
    if (request.progress) {
        get.progress = [&request](std::int64_t received, std::int64_t total, std::int64_t, std::int64_t) {
            request.progress(received, total);
            return true;
        };
    }

    http::TransportResult answer = http::Perform(get);
    result.status = answer.status;
    result.transportError = answer.error;
    headerBlock = std::move(answer.headerBlock);
    if (answer.error.abort == http::TransportAbort::Cancelled)
        result.failure = DownloadFailure::Cancelled;
    else if (writeFailed)
        result.failure = DownloadFailure::WriteFailed;
    else if (!answer.error.ok())
        result.failure = DownloadFailure::Transfer;
    else if (!IsSuccess(answer.status))
        result.failure = DownloadFailure::HttpStatus;
    else if (!(hashing ? request.finish(file, hash.HexDigest()) : file.Commit()))
        result.failure = DownloadFailure::WriteFailed;
    return result;
}

} // namespace

SongDownloadResult DownloadSong(const SongDownloadRequest& request)
{
    SongDownloadResult result;
    const text::Text url = text::MakeText(request.url);
    if (url.empty()) {
        result.failure = DownloadFailure::EmptyAddress;
        return result;
    }
    DownloadFolder ownFolder;
    if (request.openFolder == nullptr)
        ownFolder.Open(request.folder, MissingFolder::Fail);
    const DownloadFolder& folder = request.openFolder != nullptr ? *request.openFolder : ownFolder;
    if (!folder.IsOpen()) {
        result.failure = DownloadFailure::FolderNotWritable;
        return result;
    }

    const int tries = service::RunWithRetries(request.retries != nullptr ? *request.retries : service::NoRetries(), request.cancel, [&] {
        std::string headerBlock;
        result = TryDownload(request, folder, url, headerBlock);
        const bool transient = (result.failure == DownloadFailure::Transfer && service::IsTransientError(result.transportError))
            || (result.failure == DownloadFailure::HttpStatus && service::IsTransientStatus(result.status));
        return service::TryOutcome { transient, service::RetryAfterPause(headerBlock),
            result.failure == DownloadFailure::HttpStatus && service::IsTooManyRequests(result.status) };
    });
    // The close of the window came during a pause, or while the run's other requests paused
    // before this one could begin: the song was not given up, the run was.
    if (tries == 0 || (!result.ok() && request.cancel != nullptr && request.cancel->load()))
        result.failure = DownloadFailure::Cancelled;
    return result;
}

} // namespace library
