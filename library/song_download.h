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
/// file name: bodySha256 is the SHA-256 (lowercase hex) of the body as it arrived, or empty for
/// a body that starts as an MP4 file does (its tags will change it). False when the file could
/// not be placed; the part file is then removed.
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

/// Why a song download failed, for those who ask; the row shows "下载失败", the reason beside it.
enum class DownloadFailure {
    None,
    EmptyAddress,
    FolderNotWritable,
    /// No whole answer: refused, timed out, a certificate or TLS fault, a broken connection.
    Transfer,
    HttpStatus,
    WriteFailed,
    Cancelled,
    /// A whole 2xx answer that is no song: a page, a JSON answer, nothing at all.
    NotAudio,
    /// Content-encoded bytes (gzip and the like), which are not the song's bytes as they stand.
    Compressed,
    /// An MP4 whose top-level boxes do not fill the body exactly: cut short, or claiming more.
    Incomplete,
    /// An https address redirected to plain http, which anyone on the path could answer.
    Downgrade,
};

struct SongDownloadResult {
    DownloadFailure failure = DownloadFailure::None;
    /// The HTTP status of the last answer; 0 when none came.
    long status = 0;
    http::TransportError transportError;
    /// Short words for the user (UTF-8), such as "HTTP 404", "超时" or "文件不完整"; empty when ok.
    std::string reason;
    /// The longer story for those who look into it (UTF-8): libcurl's words, the host, the
    /// system's error; empty when ok.
    std::string detail;
    /// The final address of the audio was plain http.
    bool plainHttp = false;

    bool ok() const { return failure == DownloadFailure::None; }
};

/// The result's short reason (UTF-8); empty for a song that was saved.
std::string FailureReasonUtf8(const SongDownloadResult& result);

/// The short reason (UTF-8) for a file that could not be written, from the system's error
/// number: "磁盘已满" for ENOSPC, "打开的文件太多" for EMFILE, ...; a general one for the rest.
std::string WriteErrorReasonUtf8(int errorNumber);

/// Fails the result of a song that arrived whole but could not be put in its place, as a
/// download that places its song itself fails: with the reason errorNumber gives, or as
/// Cancelled when the cancel flag (if any) is set, the run having been stopped.
void FailPlacing(SongDownloadResult& result, int errorNumber, const std::atomic<bool>* cancel = nullptr);

/// The short reason (UTF-8) for a transfer that brought no whole answer; "" when error is ok.
std::string TransferReasonUtf8(const http::TransportError& error);

/// The agent the song download presents.
inline constexpr char DownloadAgent[] = "SongSaver/" SONGSAVER_VERSION;

/// Fetches the address with one GET and streams the body into a part file in the folder,
/// which is renamed over fileName (or handed to finish) only when the whole body arrived with
/// a 2xx status, was written, and is audio as far as its first bytes and headers tell: an
/// answer declared as text or JSON, one whose body starts like a page or a JSON document, one
/// with content-encoded bytes, an empty one, and an MP4 whose top-level boxes do not add up to
/// the body's size all fail (NotAudio, Compressed, Incomplete); bytes that are neither MP4 nor
/// recognisably something else are saved as they came. A redirect from https to plain http is
/// refused (Downgrade). On any failure no file is written, finish is not called, an existing
/// file of that name stays as it was and the part file is removed; the result carries a reason.
/// A folder that cannot be opened gives FolderNotWritable. Memory stays flat whatever the
/// body's size: the checks look at the first bytes as they arrive and at box headers only.
/// With a retry policy, a further try continues a transfer that broke where it broke: when the
/// answer named its version (a strong ETag, else Last-Modified) it asks for the rest only
/// ("Range: bytes=N-" with "If-Range" naming that version), and joins the bytes only when the
/// answer is a 206 whose Content-Range starts at N and runs to the song's end and whose
/// version is the same; a 206 that does not fit (or a 416) makes the next try start afresh, a
/// 200 starts the file afresh with its bytes. The checks above look at the joined file. Any
/// other further try starts the file afresh; the result is the last try's. A try that kept
/// enough new bytes uses none of the policy's further tries (a bounded number of times).
/// A cancel during a pause gives Cancelled.
SongDownloadResult DownloadSong(const SongDownloadRequest& request);

} // namespace library
