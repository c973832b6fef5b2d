// SPDX-License-Identifier: MIT
#include "http/winhttp_fetch.h"

#include "http/pending_events.h"
#include "regex/regex_matcher.h"
#include "text/code_page.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iconv.h>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// How the steps of the platform's page request map onto libcurl, which does in one call what
// the platform does in a dozen:
// - cracking the URL is done here, before the transport runs (701);
// - a handle libcurl cannot make is the session that could not be opened (702);
// - a request the transport refuses to build is the request that could not be opened (704);
// - resolving and connecting happen while the request is sent, as on the platform, where
//   opening a "connection" only records the target: their failures and timeouts, TLS handshake
//   failures and send failures are 711;
// - no response (nothing, garbage, a timeout once the request is out but before the status
//   line, only an interim 1xx answer, too many redirects) is 712;
// - a failure once the final response's status line is in is a failed read (713), and the page
//   goes on with the bytes read so far.
// Setting timeouts, credentials and options cannot fail here, so 700, 703, 705 and 707 to 710
// never occur.

namespace http {
namespace {

namespace message = winhttp_message;

constexpr std::string_view LineBreak = "\r\n";
constexpr std::int64_t MillisecondsPerSecond = 1000;
constexpr int MaxPort = 65535;
// The status code starts at the 10th byte of the status line ("HTTP/1.1 " is nine bytes).
constexpr std::size_t StatusCodeOffset = 9;
constexpr std::string_view LocationPrefix = "Location: ";
constexpr char Utf16Name[] = "UTF-16LE";
// The charsets the program's text already is: a page declaring them is taken as it came.
constexpr std::array<std::string_view, 2> NativeCharsets { "gbk", "gb2312" };

struct DefaultHeader {
    std::string_view probe;
    std::string_view line;
    bool postOnly;
};

// Appended in this order, each only when the header text lacks its probe. The blank after
// "Accept:" keeps that probe from matching "Accept-Encoding:" or "Accept-Language:".
constexpr std::array<DefaultHeader, 6> DefaultHeaders { {
    { "User-Agent: ", "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)", false },
    { "Accept: ", "Accept: text/html, application/xhtml+xml, */*", false },
    { "Accept-Encoding: ", "Accept-Encoding: gbk, GB2312", false },
    { "Accept-Language: ", "Accept-Language: zh-cn", false },
    { "Content-Type:", "Content-Type: application/x-www-form-urlencoded", true },
    { "Cache-Control: ", "Cache-Control: no-cache", false },
} };

bool IsDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The URL as the transport gets it: scheme, host and port as the caller wrote them, and the
// object name in place of path and query. Empty when the URL cannot be cracked.
std::optional<std::string> CrackUrl(std::string_view url)
{
    for (const char c : url) {
        const auto value = static_cast<unsigned char>(c);
        if (value < 0x20 || value == 0x7F)
            return std::nullopt;
    }
    std::string_view scheme;
    if (StartsWithIgnoringCase(url, "http://"))
        scheme = "http://";
    else if (StartsWithIgnoringCase(url, "https://"))
        scheme = "https://";
    else
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view afterAuthority = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);

    // Credentials in the URL are not the server credentials of this client; they are dropped.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') : 0;
    if (hostEnd == std::string_view::npos)
        return std::nullopt;
    if (const std::size_t colon = authority.find(':', hostEnd); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    if (!port.empty()) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (!IsDigits(port) || error != std::errc() || end != port.data() + port.size() || number < 1
            || number > MaxPort)
            return std::nullopt;
    }

    std::string cracked;
    cracked.append(scheme == "http://" ? "http://" : "https://");
    cracked.append(host);
    if (!port.empty())
        cracked.append(":").append(port);
    // Without a path the object name is "/" alone: a query straight after the host is dropped.
    if (afterAuthority.starts_with('/'))
        cracked.append(afterAuthority);
    else
        cracked.append("/");
    return cracked;
}

Text BuildHeaderText(const WinHttpFetchRequest& request, int method, const Text& cookies)
{
    Text headerText;
    const Text headers = text::MakeText(request.headers);
    if (!headers.empty())
        headerText = headers + Text(LineBreak);
    if (request.addDefaultHeaders) {
        for (const DefaultHeader& header : DefaultHeaders) {
            if (header.postOnly && method != MethodPost)
                continue;
            if (!ContainsText(headerText, header.probe, true))
                headerText.append(header.line).append(LineBreak);
        }
    }
    if (request.normaliseHeaders)
        headerText = NormaliseHeaderNames(headerText);

    // Only a keep-alive line followed by another line goes: the last line has no line break
    // after it once normalised and stays.
    if (ContainsText(headerText, "Connection") && HeaderValue(headerText, "Connection") == "keep-alive")
        headerText = RemoveAll(headerText, "Connection: keep-alive\r\n");

    // A Cookie line of the caller's wins; cookies then only take part in the merge.
    if (!ContainsText(headerText, "Cookie:", true) && !cookies.empty()) {
        if (ContainsText(cookies, "Cookie:", true))
            headerText.append(LineBreak).append(cookies).append(LineBreak);
        else
            headerText.append(LineBreak).append("Cookie: ").append(cookies).append(LineBreak);
    }
    return headerText;
}

// The header text as separate lines. Empty pieces and pieces without a name are no header
// lines; the platform would not send them either.
std::vector<std::string> HeaderLines(const Text& headerText)
{
    std::vector<std::string> lines;
    for (Text& line : SplitText(headerText, LineBreak)) {
        if (line.find(':') == Text::npos || line.front() == ':')
            continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool IsRedirectStatus(long status)
{
    constexpr long FirstRedirect = 300;
    constexpr long LastRedirect = 399;
    return status >= FirstRedirect && status <= LastRedirect;
}

// Whether the final response's status line arrived: then a failure happened while its body was
// read. When redirects are followed and the last block in is a redirect, the failure belongs to
// the request that followed it, which never answered.
bool FinalResponseArrived(const TransportResult& answer, bool followRedirects)
{
    // An interim answer (100 Continue and its kin) promises a response; it is not one.
    constexpr long FirstFinalStatus = 200;
    if (answer.status < FirstFinalStatus || answer.headerBlock.empty())
        return false;
    if (followRedirects && IsRedirectStatus(answer.status)) {
        for (const Text& line : SplitText(answer.headerBlock, LineBreak)) {
            if (StartsWithIgnoringCase(line, LocationPrefix))
                return false;
        }
    }
    return true;
}

// The message of a transfer that did not come in whole.
const char* FailureMessage(const TransportResult& answer, bool followRedirects)
{
    const TransportError& error = answer.error;
    if (error.abort == TransportAbort::BadRequest)
        return message::NoRequest;
    switch (error.code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The URL was cracked already; after a redirect these come from the server's target.
        return answer.status == 0 ? message::BadUrl : message::NoResponse;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SEND_ERROR:
        return message::SendFailed;
    case CURLE_TOO_MANY_REDIRECTS:
        return message::NoResponse;
    case CURLE_OPERATION_TIMEDOUT:
        // Resolving and connecting are part of sending here, so a timeout before any request
        // byte went out is a failed send, not a missing response.
        if (!answer.requestSent)
            return message::SendFailed;
        break;
    default:
        break;
    }
    return FinalResponseArrived(answer, followRedirects) ? message::ReadFailed : message::NoResponse;
}

/// Move-only owner of an iconv descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from)
        : cd_(iconv_open(to, from))
    {
    }
    ~IconvHandle()
    {
        if (valid())
            iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    IconvHandle(IconvHandle&& other) noexcept
        : cd_(std::exchange(other.cd_, Invalid()))
    {
    }
    IconvHandle& operator=(IconvHandle&& other) noexcept
    {
        if (this != &other) {
            if (valid())
                iconv_close(cd_);
            cd_ = std::exchange(other.cd_, Invalid());
        }
        return *this;
    }

    bool valid() const { return cd_ != Invalid(); }
    iconv_t get() const { return cd_; }

private:
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

// The body decoded from charset into UTF-16LE units; nullopt when the converter does not know
// the charset. A byte that is not valid in the charset becomes U+FFFD and decoding goes on
// after it, so one bad byte never costs the page.
std::optional<std::string> DecodeToUtf16(std::string_view body, const Text& charset)
{
    const IconvHandle converter(Utf16Name, charset.c_str());
    if (!converter.valid())
        return std::nullopt;
    static const std::string replacement("\xFD\xFF", 2);
    constexpr std::size_t Slack = 16;
    std::string out(body.size() * 2 + Slack, '\0');
    char* in = const_cast<char*>(body.data());
    std::size_t inLeft = body.size();
    std::size_t used = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t rc = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + Slack);
            continue;
        }
        // EILSEQ: skip the byte; EINVAL: the body ends inside a character.
        const std::size_t skip = errno == EILSEQ ? 1 : inLeft;
        if (out.size() < used + replacement.size() + Slack)
            out.resize(out.size() * 2 + Slack);
        out.replace(used, replacement.size(), replacement);
        used += replacement.size();
        in += skip;
        inLeft -= skip;
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    // Flush a stateful encoding's closing sequence.
    for (;;) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t rc = iconv(converter.get(), nullptr, nullptr, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1) || errno != E2BIG)
            break;
        out.resize(out.size() * 2 + Slack);
    }
    out.resize(used);
    // A byte-order mark says how the page was stored, not what it says.
    if (out.starts_with("\xFF\xFE"))
        out.erase(0, 2);
    return out;
}

// Bytes 10 up to the first line break from there: "200 OK" out of "HTTP/1.1 200 OK".
Text StatusTextOf(const Text& headerBlock)
{
    if (headerBlock.size() <= StatusCodeOffset)
        return {};
    const std::size_t end = headerBlock.find(LineBreak, StatusCodeOffset);
    return headerBlock.substr(StatusCodeOffset, end == Text::npos ? Text::npos : end - StatusCodeOffset);
}

} // namespace

Text DecodeDeclaredCharset(const Text& pageText, std::string_view body)
{
    // One matcher per thread keeps the pattern compiled from page to page.
    thread_local regex::RegexMatcher matcher;
    if (!matcher.Search(CharsetPattern, pageText.substr(0, CharsetSearchBytes)))
        return pageText;
    const Text charset = matcher.GetSubMatchText(1, 1);
    if (charset.empty())
        return pageText;
    for (const std::string_view native : NativeCharsets) {
        if (charset == native)
            return pageText;
    }
    const std::optional<std::string> units = DecodeToUtf16(body, charset);
    if (!units)
        return pageText;
    return text::Utf16ToText(ByteSet::FromBytes(*units));
}

Text WinHttpFetch(const WinHttpFetchRequest& request, WinHttpFetchResult* result)
{
    WinHttpFetchResult ignored;
    WinHttpFetchResult& out = result != nullptr ? *result : ignored;
    const auto fail = [&out](const char* text, TransportError error) {
        out.statusText = text;
        out.error = std::move(error);
        return Text();
    };

    const std::optional<std::string> url = CrackUrl(text::MakeText(request.url));
    if (!url)
        return fail(message::BadUrl, { CURLE_URL_MALFORMAT, TransportAbort::None, "URL cannot be cracked" });
    EasyHandle handle;
    if (!handle.valid())
        return fail(message::NoSession, { CURLE_FAILED_INIT, TransportAbort::None, "no curl handle" });

    const int method = request.method >= 0 && request.method < MethodCount ? request.method : MethodGet;
    Text cookies = request.cookies != nullptr ? text::MakeText(*request.cookies) : Text();

    TransportRequest wire;
    wire.method = MethodText(method);
    wire.url = *url;
    wire.followRedirects = !request.noRedirect;
    // Each call is a fresh session on the platform, and with no cookie text it stores nothing;
    // with one, the caller's merge is the only memory. The shared store is never used.
    wire.useCookieStore = false;
    wire.cancel = request.cancel;
    wire.maxBodyBytes = request.maxBodyBytes;

    const std::int64_t milliseconds = request.timeoutSeconds >= 1
        ? static_cast<std::int64_t>(request.timeoutSeconds) * MillisecondsPerSecond
        : std::chrono::milliseconds(WinHttpFetchDefaultTimeout).count();
    wire.connectTimeout = std::chrono::milliseconds(milliseconds);
    wire.stallTimeout = std::chrono::milliseconds(milliseconds);

    // The platform names a proxy for plain http only as "http=host:port"; libcurl's one proxy
    // serves both schemes, which is what either naming achieves for the one URL of the call.
    wire.proxy = text::MakeText(request.proxy);
    const Text user = text::MakeText(request.user);
    const Text password = text::MakeText(request.password);
    if (!user.empty() && !password.empty()) {
        wire.serverUser = user;
        wire.serverPassword = password;
    }
    const Text proxyUser = text::MakeText(request.proxyUser);
    const Text proxyPassword = text::MakeText(request.proxyPassword);
    if (!wire.proxy.empty() && !proxyUser.empty() && !proxyPassword.empty()) {
        ByteSet credentials;
        credentials.Append(proxyUser);
        credentials.Append(":");
        credentials.Append(proxyPassword);
        // Proxy lines reach the proxy only (on the CONNECT of an https request, or on a plain
        // request, which the proxy itself receives), never the server behind it.
        wire.proxyHeaderLines.push_back("Proxy-Authorization: Basic " + Base64Encode(credentials));
    }

    // An empty header text sends the request with no lines of its own; the platform's refusal of
    // an empty text (710) would only turn a sendable request into a failure.
    wire.headerLines = HeaderLines(BuildHeaderText(request, method, cookies));

    wire.body = !request.postBytes.empty() ? std::string(request.postBytes.View()) : text::MakeText(request.postText);
    wire.sendBody = method == MethodPost;

    TransportResult answer = Perform(wire, handle);
    bool readFailed = false;
    if (!answer.error.ok()) {
        const char* failure = FailureMessage(answer, wire.followRedirects);
        if (failure != message::ReadFailed)
            return fail(failure, std::move(answer.error));
        // The page goes on with the bytes read so far, and the message stays: the status line
        // that did arrive must not make the failure look like success.
        readFailed = true;
        out.statusText = message::ReadFailed;
    }
    out.error = std::move(answer.error);

    const Text headerBlock = text::MakeText(answer.headerBlock);
    if (headerBlock.empty()) {
        if (!readFailed)
            out.statusText = message::NoResponse;
        return {};
    }
    out.responseHeaders = headerBlock;
    if (!readFailed)
        out.statusText = StatusTextOf(headerBlock);

    Text responseCookies = CollectResponseCookies(headerBlock);
    for (const Text& line : SplitText(headerBlock, LineBreak)) {
        if (StartsWithIgnoringCase(line, LocationPrefix))
            out.redirectLocation = line.substr(LocationPrefix.size());
        HandlePendingEvents();
    }
    if (request.mergeCookies && request.cookies != nullptr && !cookies.empty()) {
        responseCookies = MergeCookies(cookies, responseCookies);
        *request.cookies = cookies;
    }
    out.responseCookies = std::move(responseCookies);

    out.responseBody = ByteSet::FromBytes(answer.body);
    Text pageText = DecodeDeclaredCharset(text::MakeText(answer.body), answer.body);
    HandlePendingEvents();
    return pageText;
}

Text WinHttpFetch(const Text& url)
{
    WinHttpFetchRequest request;
    request.url = url;
    return WinHttpFetch(request);
}

} // namespace http
