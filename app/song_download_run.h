#pragma once

#include "app/control_ops.h"
#include "service/request_pool.h"
#include "service/retry.h"

#include <atomic>
#include <filesystem>

namespace app {

/// Status texts of a song's download.
inline constexpr char DownloadingStatusUtf8[] = "下载中";
inline constexpr char DownloadDoneStatusUtf8[] = "下载完成";
inline constexpr char DownloadFailedStatusUtf8[] = "下载失败";

/// When the folder box is empty, creates defaultFolder (one level; an existing one is used)
/// and shows its path in the folder box. Does nothing when the box holds a folder.
void EnsureDownloadFolder(ControlOps& controls, const std::filesystem::path& defaultFolder);

/// The download worker: fetches every row that the song list holds when it starts, up to
/// requestsInFlight at a time and starting them in row order, into the folder the folder box
/// names at that moment (created with its parents when it is missing, and held open for the
/// whole run), each under its cleaned title with ".m4a" (equal titles get distinct files,
/// named in row order before any song starts, so that the names do not depend on which song
/// ends first; a title without a visible name gets a word). While a row downloads its status
/// shows "下载中" and the share received; it ends "下载完成", or "下载失败" with no file written
/// and any earlier file of that name left as it was. Returns soon after cancel turns true,
/// every transfer ended and its part file gone; a row cut short shows "等待下载" again. A
/// song whose transfer fails for a passing reason is tried again as retries says, within one
/// budget for the run.
void DownloadSongs(ControlOps& controls, const std::filesystem::path& defaultFolder, const std::atomic<bool>& cancel,
    const service::RetryPolicy& retries = service::StandardRetries(), int requestsInFlight = service::RequestsInFlight);

} // namespace app
