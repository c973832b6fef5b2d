// SPDX-License-Identifier: MIT
#pragma once

#include "http/transport.h"
#include "library/download_folder.h"
#include "service/retry.h"
#include "songsaver_version.h"
#include "text/byte_set.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace library {

class PartFile;

/// Puts a song's complete part file in its place instead of the plain commit over the request's
/// file name: bodySha256 is the SHA-256 (lowercase hex) of the body as it arrived. False when
/// the file could not be placed; the part file is then removed.
using SongFinish = std::function<bool(PartFile& file, const std::string& bodySha256)>;

/// What the song download tells its caller while bytes arrive: received so far and the
/// expected total (0 when the server did not say).
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

/// The limits of a song's transfer: to connect, and without a byte once connected.
inline constexpr std::chrono::seconds DownloadConnectTimeout { 15 };
inline constexpr std::chrono::seconds DownloadStallTimeout { 30 };

/// One song to fetch into one file.
struct SongDownloadRequest {
    text::Text url;
    /// The folder of a single song, opened for this call only; it must exist.
    std::filesystem::path folder;
    /// The folder of a whole run, held open by the caller; when set, folder is not looked at.
    const DownloadFolder* openFolder = nullptr;
    /// The final file name (UTF-8), as SongFileNamer gave it.
    std::string fileName;
    /// When set and true, aborts the transfer and any pause before a further try.
    const std::atomic<bool>* cancel = nullptr;
    DownloadProgress progress;
    /// Tries again after a transient failure; null: a single try.
    const service::RetryPolicy* retries = nullptr;
    /// When set, puts the complete file in its place (tags it, names it, records it).
    SongFinish finish;
    /// The longest wait without a byte before a try fails.
    std::chrono::milliseconds stallTimeout = DownloadStallTimeout;
};

/// Why a song download failed, for those who ask; the user sees only "下载失败".
enum class DownloadFailure { None, EmptyAddress, FolderNotWritable, Transfer, HttpStatus, WriteFailed, Cancelled };

struct SongDownloadResult {
    DownloadFailure failure = DownloadFailure::None;
    /// The HTTP status of the last answer; 0 when none came.
    long status = 0;
    http::TransportError transportError;

    bool ok() const { return failure == DownloadFailure::None; }
};

/// The agent the song download presents.
inline constexpr char DownloadAgent[] = "SongSaver/" SONGSAVER_VERSION;

/// Fetches the address with one GET and streams the body into a part file in the folder,
/// which is renamed over fileName only when the whole body arrived with a 2xx status and was
/// written. On any failure no file is written, an existing file of that name stays as it was
/// and the part file is removed. A folder that cannot be opened gives FolderNotWritable. Memory stays flat whatever the
/// body's size. With a retry policy, each further try starts the file afresh; the result is the last try's. A cancel
/// during a pause gives Cancelled.
SongDownloadResult DownloadSong(const SongDownloadRequest& request);

} // namespace library
