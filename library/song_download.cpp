// SPDX-License-Identifier: MIT
#include "library/song_download.h"

#include "http/failure_reason.h"

#include "library/sha256.h"
#include "library/part_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace library {
namespace {

/// A song has a handful of top-level boxes (ftyp, moov, mdat, free, perhaps a few more); a
/// body of thousands is made to keep the walk busy, not a song.
constexpr int MaxTopLevelBoxes = 4096;
constexpr std::uint64_t BoxHeaderBytes = 8;
constexpr std::uint64_t LargeBoxHeaderBytes = 16;
/// A header value quoted in a reason is cut to this many bytes: it comes from the server.
constexpr std::size_t QuotedValueBytes = 40;
/// The UTF-8 byte order mark, which a text answer may start with before its first '<' or '{'.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

constexpr char NotAudioPrefix[] = "不是音频（";
constexpr char ClosingParenthesis[] = "）";
constexpr char DowngradeReason[] = "重定向到不加密的 http 被拒绝";
constexpr char CancelledReason[] = "已取消";

bool IsSuccess(long status)
{
    return status >= 200 && status < 300;
}

bool IsRedirect(long status)
{
    return status >= 300 && status < 400;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

/// A server's bytes fit to quote in a reason: printable ASCII only, cut short.
std::string Quotable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, QuotedValueBytes)) {
        if (c >= 0x20 && c <= 0x7E)
            out.push_back(c);
    }
    return out;
}

/// The value of the first header line of that name (ASCII case ignored) in the last answer's
/// header block, without blanks around it; empty when there is none.
std::string_view HeaderValue(std::string_view block, std::string_view lowerName)
{
    std::size_t at = block.find("\r\n");
    while (at != std::string_view::npos) {
        at += 2;
        const std::size_t end = block.find("\r\n", at);
        const std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && AsciiLower(line.substr(0, colon)) == lowerName)
            return Trimmed(line.substr(colon + 1));
        at = end;
    }
    return {};
}

std::string_view StatusLine(std::string_view block)
{
    return block.substr(0, block.find("\r\n"));
}

/// "host[:port]" of an address, for the detail of a failure.
std::string HostOf(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos)
        url.remove_prefix(at + 1);
    return Quotable(url);
}

std::string ErrorText(int errorNumber)
{
    return errorNumber != 0 ? std::string(std::strerror(errorNumber)) : std::string("no error number");
}

/// What the first bytes of a body say, judged as they arrive, so that a page or a JSON answer
/// is turned away after a few bytes whatever its size: the first byte past an optional UTF-8
/// byte order mark and blanks, and whether the first box is an MP4's file type box.
class BodyStart {
public:
    enum class Kind { Empty, Markup, Json, Mp4, Other };

    void Take(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (head_.size() < BoxHeaderBytes)
                head_.push_back(c);
            if (!firstByte_)
                Judge(c);
            ++seen_;
            if (firstByte_ && head_.size() >= BoxHeaderBytes)
                return;
        }
    }

    /// Whether the bytes so far show an answer that is no song.
    bool IsJunk() const { return firstByte_ == '<' || firstByte_ == '{'; }

    /// The verdict once the whole body is in.
    Kind Final() const
    {
        if (firstByte_ == '<')
            return Kind::Markup;
        if (firstByte_ == '{')
            return Kind::Json;
        if (head_.size() >= BoxHeaderBytes && std::string_view(head_).substr(4, 4) == "ftyp")
            return Kind::Mp4;
        return firstByte_ ? Kind::Other : Kind::Empty;
    }

private:
    void Judge(char c)
    {
        if (seen_ < ByteOrderMark.size() && bomMatched_ == seen_ && c == ByteOrderMark[seen_]) {
            ++bomMatched_;
            return;
        }
        if (bomMatched_ != 0 && bomMatched_ < ByteOrderMark.size()) {
            // Only the start of a byte order mark: the body starts with that byte, no blank.
            firstByte_ = ByteOrderMark[0];
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
            return;
        firstByte_ = c;
    }

    std::string head_;
    std::size_t seen_ = 0;
    std::size_t bomMatched_ = 0;
    std::optional<char> firstByte_;
};

bool ReadAt(int fd, std::uint64_t offset, unsigned char* out, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::uint64_t BigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

enum class BoxFit { Whole, Cut, TooMany, Unreadable };

struct BoxWalk {
    BoxFit fit = BoxFit::Whole;
    /// Where the boxes claim to end and how large the file is, for the failure's detail.
    std::uint64_t claimed = 0;
    std::uint64_t size = 0;
};

/// Walks the top-level boxes of the finished part file, reading their headers only: they must
/// fill the file exactly. A body cut short (a dropped connection that still looked whole, a
/// Content-Length shorter than the song) leaves the last box reaching past the end.
BoxWalk WalkTopLevelBoxes(int fd)
{
    BoxWalk walk;
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        walk.fit = BoxFit::Unreadable;
        return walk;
    }
    walk.size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t at = 0;
    int boxes = 0;
    while (at < walk.size) {
        if (++boxes > MaxTopLevelBoxes) {
            walk.fit = BoxFit::TooMany;
            return walk;
        }
        walk.claimed = at + BoxHeaderBytes;
        if (walk.size - at < BoxHeaderBytes) {
            walk.fit = BoxFit::Cut;
            return walk;
        }
        unsigned char header[LargeBoxHeaderBytes];
        if (!ReadAt(fd, at, header, BoxHeaderBytes)) {
            walk.fit = BoxFit::Unreadable;
            return walk;
        }
        std::uint64_t size = BigEndian(header, 4);
        std::uint64_t headerBytes = BoxHeaderBytes;
        if (size == 1) {
            walk.claimed = at + LargeBoxHeaderBytes;
            if (walk.size - at < LargeBoxHeaderBytes) {
                walk.fit = BoxFit::Cut;
                return walk;
            }
            if (!ReadAt(fd, at + BoxHeaderBytes, header + BoxHeaderBytes, BoxHeaderBytes)) {
                walk.fit = BoxFit::Unreadable;
                return walk;
            }
            size = BigEndian(header + BoxHeaderBytes, 8);
            headerBytes = LargeBoxHeaderBytes;
        } else if (size == 0) {
            // "Up to the end of the file": whatever arrived belongs to it, so only the boxes
            // before it can show a cut.
            size = walk.size - at;
        }
        if (size < headerBytes || size > walk.size - at) {
            walk.claimed = size < headerBytes ? at + headerBytes : at + size;
            walk.fit = BoxFit::Cut;
            return walk;
        }
        at += size;
        walk.claimed = at;
    }
    return walk;
}

void Fail(SongDownloadResult& result, DownloadFailure failure, std::string reason, std::string detail)
{
    result.failure = failure;
    result.reason = std::move(reason);
    result.detail = std::move(detail);
}

void FailWrite(SongDownloadResult& result, DownloadFailure failure, int errorNumber, std::string_view what)
{
    Fail(result, failure, WriteErrorReasonUtf8(errorNumber), std::string(what) + ": " + ErrorText(errorNumber));
}

/// The answer came in whole with a 2xx: is it a song? Fails the result when the headers or
/// the first bytes say it is something else, or an MP4's boxes do not fill it.
void CheckAudio(SongDownloadResult& result, const std::string& headerBlock, const BodyStart& start, int fd)
{
    const std::string_view contentType = HeaderValue(headerBlock, "content-type");
    const std::string mediaType = AsciiLower(Trimmed(contentType.substr(0, contentType.find(';'))));
    if (mediaType.starts_with("text/") || mediaType == "application/json" || mediaType.ends_with("+json")) {
        Fail(result, DownloadFailure::NotAudio, NotAudioPrefix + Quotable(mediaType) + ClosingParenthesis,
            "Content-Type: " + Quotable(contentType));
        return;
    }
    // libcurl is never asked to decode (no Accept-Encoding goes out), so such bytes arrive as
    // the server encoded them, which is no song file.
    const std::string_view encoding = HeaderValue(headerBlock, "content-encoding");
    if (!encoding.empty() && AsciiLower(encoding) != "identity") {
        Fail(result, DownloadFailure::Compressed, "内容被压缩（" + Quotable(encoding) + ClosingParenthesis,
            "Content-Encoding: " + Quotable(encoding));
        return;
    }
    switch (start.Final()) {
    case BodyStart::Kind::Markup:
        Fail(result, DownloadFailure::NotAudio, std::string(NotAudioPrefix) + "网页" + ClosingParenthesis,
            "the body starts with '<'");
        return;
    case BodyStart::Kind::Json:
        Fail(result, DownloadFailure::NotAudio, std::string(NotAudioPrefix) + "JSON" + ClosingParenthesis,
            "the body starts with '{'");
        return;
    case BodyStart::Kind::Empty:
        Fail(result, DownloadFailure::NotAudio, std::string(NotAudioPrefix) + "空的回答" + ClosingParenthesis,
            "the body is empty or blank");
        return;
    case BodyStart::Kind::Other:
        // Neither an MP4 nor anything recognisable: saved as it came, as it always was.
        return;
    case BodyStart::Kind::Mp4:
        break;
    }
    errno = 0;
    const BoxWalk walk = WalkTopLevelBoxes(fd);
    switch (walk.fit) {
    case BoxFit::Whole:
        return;
    case BoxFit::Cut:
        Fail(result, DownloadFailure::Incomplete, "文件不完整",
            "the MP4's top-level boxes reach byte " + std::to_string(walk.claimed) + ", the body has "
                + std::to_string(walk.size));
        return;
    case BoxFit::TooMany:
        Fail(result, DownloadFailure::NotAudio, std::string(NotAudioPrefix) + "MP4 盒子过多" + ClosingParenthesis,
            "more than " + std::to_string(MaxTopLevelBoxes) + " top-level boxes");
        return;
    case BoxFit::Unreadable:
        FailWrite(result, DownloadFailure::WriteFailed, errno, "reading the part file back");
        return;
    }
}

/// Whether a failed transfer is a redirect from https to plain http that the transport refused.
bool IsRefusedDowngrade(const http::TransportResult& answer, const text::Text& url)
{
    if (answer.error.code != CURLE_UNSUPPORTED_PROTOCOL || !IsRedirect(answer.status)
        || !StartsWithIgnoringCase(url, "https://"))
        return false;
    return StartsWithIgnoringCase(answer.effectiveUrl, "http://")
        || StartsWithIgnoringCase(HeaderValue(answer.headerBlock, "location"), "http://");
}

/// One GET into a fresh temporary file, committed only when the whole body came in with a 2xx
/// and is audio.
SongDownloadResult TryDownload(
    const SongDownloadRequest& request, const DownloadFolder& folder, const text::Text& url, std::string& headerBlock)
{
    SongDownloadResult result;
    PartFile file;
    errno = 0;
    if (!file.Open(folder, request.fileName)) {
        FailWrite(result, DownloadFailure::FolderNotWritable, errno, "creating the part file");
        return result;
    }

    http::TransportRequest get;
    get.url = url;
    get.userAgent = DownloadAgent;
    get.connectTimeout = DownloadConnectTimeout;
    get.stallTimeout = request.stallTimeout;
    get.cancel = request.cancel;
    bool writeFailed = false;
    int writeError = 0;
    BodyStart start;
    bool junkRefused = false;
    // Hashed as it arrives, so that recording the song never reads a large file back.
    library::Sha256 hash;
    const bool hashing = static_cast<bool>(request.finish);
    get.bodySink = [&](std::string_view bytes) {
        start.Take(bytes);
        if (start.IsJunk()) {
            // A page or a JSON answer: no need to take in the rest of it.
            junkRefused = true;
            return false;
        }
        writeFailed = !file.Write(bytes.data(), bytes.size());
        if (writeFailed) {
            writeError = errno;
            return false;
        }
        if (hashing)
            hash.Update(bytes.data(), bytes.size());
        return true;
    };
    if (request.progress) {
        get.progress = [&request](std::int64_t received, std::int64_t total, std::int64_t, std::int64_t) {
            request.progress(received, total);
            return true;
        };
    }

    const http::TransportResult answer = http::Perform(get);
    result.status = answer.status;
    result.transportError = answer.error;
    result.plainHttp = StartsWithIgnoringCase(answer.effectiveUrl.empty() ? std::string_view(url) : answer.effectiveUrl, "http://");
    headerBlock = answer.headerBlock;
    const std::string host = HostOf(answer.effectiveUrl.empty() ? std::string_view(url) : answer.effectiveUrl);
    if (answer.error.abort == http::TransportAbort::Cancelled)
        Fail(result, DownloadFailure::Cancelled, CancelledReason, "the transfer was stopped");
    else if (writeFailed)
        FailWrite(result, DownloadFailure::WriteFailed, writeError, "writing the part file");
    else if (IsRefusedDowngrade(answer, url)) {
        // The plain address was never asked: nothing came over it.
        result.plainHttp = false;
        Fail(result, DownloadFailure::Downgrade, DowngradeReason,
            "redirected from " + HostOf(url) + " to " + Quotable(HeaderValue(headerBlock, "location")));
    }
    else if (!answer.error.ok() && !junkRefused)
        Fail(result, DownloadFailure::Transfer, TransferReasonUtf8(answer.error), answer.error.message + " (" + host + ")");
    else if (!IsSuccess(answer.status))
        Fail(result, DownloadFailure::HttpStatus, "HTTP " + std::to_string(answer.status),
            Quotable(StatusLine(headerBlock)) + " (" + host + ")");
    else
        CheckAudio(result, headerBlock, start, file.Descriptor());
    if (!result.ok())
        return result;
    errno = 0;
    if (!(hashing ? request.finish(file, hash.HexDigest()) : file.Commit()))
        FailWrite(result, DownloadFailure::WriteFailed, errno, "placing the song's file");
    return result;
}

} // namespace

std::string FailureReasonUtf8(const SongDownloadResult& result)
{
    if (result.ok())
        return {};
    return result.reason.empty() ? std::string("下载失败") : result.reason;
}

std::string WriteErrorReasonUtf8(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
        return "磁盘已满";
    case EDQUOT:
        return "磁盘配额已用完";
    case EFBIG:
        return "文件超出大小上限";
    case EMFILE:
    case ENFILE:
        return "打开的文件太多";
    case EACCES:
    case EPERM:
    case EROFS:
        return "文件夹不能写入";
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
        return "文件名不被允许";
    case EIO:
        return "磁盘读写出错";
    case ENOMEM:
        return "内存不足";
    default:
        return "无法写入文件";
    }
}

std::string TransferReasonUtf8(const http::TransportError& error)
{
    // A song's body has no cap but the file's: a body over it is a file too large, not an
    // answer too large.
    if (error.abort == http::TransportAbort::BodyTooLarge)
        return "文件超出大小上限";
    return http::TransportReasonUtf8(error);
}

SongDownloadResult DownloadSong(const SongDownloadRequest& request)
{
    SongDownloadResult result;
    const text::Text url = text::MakeText(request.url);
    if (url.empty()) {
        Fail(result, DownloadFailure::EmptyAddress, "地址为空", "the song has no address");
        return result;
    }
    DownloadFolder ownFolder;
    errno = 0;
    if (request.openFolder == nullptr)
        ownFolder.Open(request.folder, MissingFolder::Fail);
    const DownloadFolder& folder = request.openFolder != nullptr ? *request.openFolder : ownFolder;
    if (!folder.IsOpen()) {
        Fail(result, DownloadFailure::FolderNotWritable, "文件夹不能写入", "opening the folder: " + ErrorText(errno));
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
        Fail(result, DownloadFailure::Cancelled, CancelledReason, "the run was stopped");
    return result;
}

} // namespace library
