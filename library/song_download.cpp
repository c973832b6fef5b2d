// SPDX-License-Identifier: MIT
#include "library/song_download.h"

#include "http/failure_reason.h"

#include "library/file_bytes.h"
#include "library/sha256.h"
#include "library/part_file.h"

#include <array>
#include <cerrno>
#include <charconv>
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

/// A broken transfer that kept fewer new bytes than this made no progress: a server that
/// gives a few bytes per connection gets the policy's tries, not one per few bytes.
constexpr std::uint64_t ProgressBytes = 16 * 1024;
/// The most tries of one song that count as progress: with ProgressBytes each, a bound on the
/// requests a song may cost a server that breaks every connection early.
constexpr int MostProgressingTries = 64;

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

    /// Whether the body starts as an MP4 file does.
    bool LooksLikeMp4() const
    {
        return head_.size() >= BoxHeaderBytes && std::string_view(head_).substr(4, 4) == "ftyp";
    }

    /// The verdict once the whole body is in.
    Kind Final() const
    {
        if (firstByte_ == '<')
            return Kind::Markup;
        if (firstByte_ == '{')
            return Kind::Json;
        if (LooksLikeMp4())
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

/// A song's part file and what is known of the bytes in it, kept from one try to the next so
/// that a transfer that broke can be continued where it broke.
struct PartialSong {
    PartFile file;
    /// Body bytes in the file.
    std::uint64_t bytes = 0;
    Sha256 hash;
    /// The hash stopped at the start of an MP4 body (see the body's sink).
    bool unhashed = false;
    BodyStart start;
    /// The header block of the answer the file's bytes begin with.
    std::string firstHeaders;
    /// That answer's validator: the header's name in lower case ("etag", else "last-modified")
    /// and its value; empty when it had none that tells one version of the song from another.
    std::string validatorName;
    std::string validator;
    /// The whole body's length, when that answer said.
    std::optional<std::uint64_t> total;
    /// The last try broke in a way that the next one may continue.
    bool resumable = false;
    /// Tries of the song so far that counted as progress.
    int progressingTries = 0;

    /// Starts the file afresh, for an answer that brings the whole song.
    bool Restart(const DownloadFolder& folder, const std::string& fileName)
    {
        const int progressed = progressingTries;
        *this = PartialSong {};
        progressingTries = progressed;
        return file.Open(folder, fileName);
    }

    /// Takes note of the answer whose body the file begins with.
    void NoteFirstAnswer(std::string_view headers)
    {
        firstHeaders = headers;
        const std::string_view etag = HeaderValue(headers, "etag");
        // A weak tag names a version only roughly: bytes of two of them cannot be joined.
        if (!etag.empty() && !etag.starts_with("W/")) {
            validatorName = "etag";
            validator = etag;
        } else if (etag.empty() && !HeaderValue(headers, "last-modified").empty()) {
            validatorName = "last-modified";
            validator = HeaderValue(headers, "last-modified");
        }
        std::uint64_t length = 0;
        const std::string_view declared = HeaderValue(headers, "content-length");
        const auto [end, error] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (!declared.empty() && error == std::errc() && end == declared.data() + declared.size())
            total = length;
    }
};

/// The numbers of a Content-Range value "bytes first-last/complete".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t complete = 0;
};

std::optional<ContentRange> ParseContentRange(std::string_view value)
{
    if (!StartsWithIgnoringCase(value, "bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    ContentRange range;
    const auto number = [&](std::uint64_t& out, char after) {
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
        if (error != std::errc() || end == value.data())
            return false;
        value.remove_prefix(static_cast<std::size_t>(end - value.data()));
        if (after == '\0')
            return value.empty();
        if (value.empty() || value.front() != after)
            return false;
        value.remove_prefix(1);
        return true;
    };
    if (!number(range.first, '-') || !number(range.last, '/') || !number(range.complete, '\0'))
        return std::nullopt;
    return range;
}

/// Whether a 206 answer continues the part file: the same version of the song (its validator
/// unchanged) from exactly the byte where the file ends up to the song's end. why: what did not
/// fit, for the failure's detail.
bool Continues(const PartialSong& partial, std::string_view headers, std::string& why)
{
    const std::string_view validator = HeaderValue(headers, partial.validatorName);
    if (validator != partial.validator) {
        why = partial.validatorName + " " + Quotable(partial.validator) + " became " + Quotable(validator);
        return false;
    }
    const std::string_view value = HeaderValue(headers, "content-range");
    const std::optional<ContentRange> range = ParseContentRange(value);
    if (!range || range->first != partial.bytes || range->last >= range->complete
        || range->last + 1 != range->complete || (partial.total && *partial.total != range->complete)) {
        why = "Content-Range: " + Quotable(value) + " where bytes " + std::to_string(partial.bytes) + "- were asked";
        return false;
    }
    return true;
}

/// How one try went, for the retry loop.
struct TryResult {
    SongDownloadResult result;
    /// The transfer broke after enough new bytes to continue from.
    bool progressed = false;
    /// A continued transfer's answer did not continue the song: the next try starts afresh.
    bool startOver = false;
};

/// One GET into the part file, committed only when the whole body came in with a 2xx and is
/// audio. When the last try broke with bytes that may be continued, it asks for the rest
/// (Range, with If-Range naming the version of the bytes kept); an answer with the whole song
/// starts the file afresh.
TryResult TryDownload(const SongDownloadRequest& request, const DownloadFolder& folder, const text::Text& url,
    std::string& headerBlock, PartialSong& partial)
{
    TryResult tried;
    SongDownloadResult& result = tried.result;
    const bool resuming = partial.resumable && partial.file.IsOpen();
    partial.resumable = false;
    errno = 0;
    if (!resuming && !partial.Restart(folder, request.fileName)) {
        FailWrite(result, DownloadFailure::FolderNotWritable, errno, "creating the part file");
        return tried;
    }
    const std::uint64_t before = partial.bytes;

    http::TransportRequest get;
    get.url = url;
    get.userAgent = DownloadAgent;
    get.connectTimeout = DownloadConnectTimeout;
    get.stallTimeout = request.stallTimeout;
    get.cancel = request.cancel;
    if (resuming) {
        get.headerLines
            = { "Range: bytes=" + std::to_string(before) + "-", "If-Range: " + partial.validator };
    }
    bool writeFailed = false;
    int writeError = 0;
    bool junkRefused = false;
    // Whether the answer's body is the song's (a fresh try's answer always counts, as its file
    // holds nothing else); a continued try's refusal (a 503, say) leaves the bytes kept alone.
    bool ours = !resuming;
    std::string notContinued;
    // Where the answer's bytes start in the song, for the progress shown.
    std::uint64_t base = before;
    // Hashed as it arrives, so that recording a song kept as it came never reads it back. An
    // MP4 body is not: its tags change it, and its hash is taken once they are written.
    const bool hashing = static_cast<bool>(request.finish);
    get.bodyStart = [&](std::string_view headers) {
        const long status = service::StatusOfHeaderBlock(headers);
        if (!resuming) {
            if (IsSuccess(status))
                partial.NoteFirstAnswer(headers);
            return true;
        }
        if (status == 206) {
            ours = Continues(partial, headers, notContinued);
            return ours;
        }
        if (!IsSuccess(status))
            return true;
        // The whole song (a server that ignores Range, or a song that changed since): the
        // file starts afresh with it.
        errno = 0;
        if (!partial.Restart(folder, request.fileName)) {
            writeFailed = true;
            writeError = errno;
            return false;
        }
        partial.NoteFirstAnswer(headers);
        base = 0;
        ours = true;
        return true;
    };
    get.bodySink = [&](std::string_view bytes) {
        if (!ours)
            return true;
        partial.start.Take(bytes);
        if (partial.start.IsJunk()) {
            // A page or a JSON answer: no need to take in the rest of it.
            junkRefused = true;
            return false;
        }
        writeFailed = !partial.file.Write(bytes.data(), bytes.size());
        if (writeFailed) {
            writeError = errno;
            return false;
        }
        partial.bytes += bytes.size();
        if (hashing && !partial.unhashed) {
            partial.hash.Update(bytes.data(), bytes.size());
            partial.unhashed = partial.start.LooksLikeMp4();
        }
        return true;
    };
    if (request.progress) {
        get.progress = [&request, &base](std::int64_t received, std::int64_t total, std::int64_t, std::int64_t) {
            const auto kept = static_cast<std::int64_t>(base);
            request.progress(received + kept, total > 0 ? total + kept : 0);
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
    else if (!notContinued.empty() || (resuming && answer.status == 416)) {
        // Bytes that do not continue the ones kept (or none left to ask for, the server says):
        // the song is fetched whole on the next try.
        tried.startOver = true;
        Fail(result, DownloadFailure::Transfer, "续传的回答不符",
            (notContinued.empty() ? Quotable(StatusLine(headerBlock)) : notContinued) + " (" + host + ")");
    } else if (IsRefusedDowngrade(answer, url)) {
        // The plain address was never asked: nothing came over it.
        result.plainHttp = false;
        Fail(result, DownloadFailure::Downgrade, DowngradeReason,
            "redirected from " + HostOf(url) + " to " + Quotable(HeaderValue(headerBlock, "location")));
    }
    else if (!answer.error.ok() && !junkRefused) {
        Fail(result, DownloadFailure::Transfer, TransferReasonUtf8(answer.error), answer.error.message + " (" + host + ")");
        // Broken after some of the song's own bytes, with a version to ask for the rest of.
        // A refusal of the rest cut short leaves the bytes kept as good as they were.
        partial.resumable = ours ? IsSuccess(answer.status) && service::IsTransientError(answer.error)
                && partial.bytes > 0 && !partial.validatorName.empty()
                                 : resuming;
        tried.progressed = partial.resumable && partial.bytes >= before + ProgressBytes
            && partial.progressingTries < MostProgressingTries;
        if (tried.progressed)
            ++partial.progressingTries;
    } else if (!IsSuccess(answer.status)) {
        Fail(result, DownloadFailure::HttpStatus, "HTTP " + std::to_string(answer.status),
            Quotable(StatusLine(headerBlock)) + " (" + host + ")");
        // A refusal of the rest (a busy server) leaves the bytes kept as good as they were.
        partial.resumable = resuming && !ours;
    } else {
        CheckAudio(result, headerBlock, partial.start, partial.file.Descriptor());
        // A joined song: the answer it began with must be audio as well.
        if (result.ok() && partial.firstHeaders != headerBlock)
            CheckAudio(result, partial.firstHeaders, partial.start, partial.file.Descriptor());
    }
    if (!result.ok()) {
        if (!partial.resumable)
            partial.file.Discard();
        return tried;
    }
    errno = 0;
    if (!(hashing ? request.finish(partial.file, partial.unhashed ? std::string() : partial.hash.HexDigest())
                  : partial.file.Commit()))
        FailPlacing(result, errno);
    return tried;
}

} // namespace

std::string FailureReasonUtf8(const SongDownloadResult& result)
{
    if (result.ok())
        return {};
    return result.reason.empty() ? std::string("下载失败") : result.reason;
}

void FailPlacing(SongDownloadResult& result, int errorNumber, const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        Fail(result, DownloadFailure::Cancelled, CancelledReason, "the run was stopped");
    else
        FailWrite(result, DownloadFailure::WriteFailed, errorNumber, "placing the song's file");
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

    // Kept from try to try, and removed with whatever is left of it when the song ends.
    PartialSong partial;
    const int tries = service::RunWithRetries(request.retries != nullptr ? *request.retries : service::NoRetries(), request.cancel, [&] {
        std::string headerBlock;
        const TryResult tried = TryDownload(request, folder, url, headerBlock, partial);
        result = tried.result;
        const bool transient = (result.failure == DownloadFailure::Transfer && service::IsTransientError(result.transportError))
            || (result.failure == DownloadFailure::HttpStatus && service::IsTransientStatus(result.status))
            || tried.startOver;
        return service::TryOutcome { transient, service::RetryAfterPause(headerBlock),
            result.failure == DownloadFailure::HttpStatus && service::IsTooManyRequests(result.status), tried.progressed };
    });
    // The close of the window came during a pause, or while the run's other requests paused
    // before this one could begin: the song was not given up, the run was.
    if (tries == 0 || (!result.ok() && request.cancel != nullptr && request.cancel->load()))
        Fail(result, DownloadFailure::Cancelled, CancelledReason, "the run was stopped");
    return result;
}

} // namespace library
