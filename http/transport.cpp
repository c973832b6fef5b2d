// SPDX-License-Identifier: MIT
#include "http/transport.h"

#include "http/trust_store.h"
#include "http/run_settings.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace http {
namespace {

// Fewer bytes than this per second, for the whole stall timeout, counts as a dead transfer.
constexpr long LowSpeedBytesPerSecond = 1;
constexpr long MillisecondsPerSecond = 1000;
constexpr char AllowedProtocols[] = "http,https";
// Where an https request may be redirected: an answer sent in clear on the way would be anyone's
// on the path, whatever the first address promised. A plain http request may go anywhere
// allowed, https included.
constexpr char SecureRedirectProtocols[] = "https";
// How often a cancellable transfer looks at its cancel flag while no byte moves. libcurl's own
// progress callback comes only about once a second then, too slow for a window that closes.
constexpr int CancelCheckMilliseconds = 50;
// The longest wait for socket activity of a transfer without a cancel flag; libcurl shortens it
// by itself whenever one of its own timers (timeouts, the low-speed check) is due earlier.
constexpr int IdleWaitMilliseconds = 1000;
// Idle connections one thread keeps open: the service host, an avatar host and a few audio
// hosts; more would only hold sockets that the next request cannot use.
constexpr long ConnectionsKeptPerThread = 8;
// libcurl's OpenSSL back end opens the file this variable names when it is initialised and
// writes the secrets of every TLS session into it; the program takes no settings from the
// environment, least of all one that discloses its traffic.
constexpr char KeyLogVariable[] = "SSLKEYLOGFILE";

void InitialiseLibcurl()
{
    std::optional<std::string> keyLog;
    if (const char* value = std::getenv(KeyLogVariable)) {
        keyLog = value;
        unsetenv(KeyLogVariable);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Put back for the programs this one starts (a browser for a song's link), which may want it.
    if (keyLog)
        setenv(KeyLogVariable, keyLog->c_str(), 1);
}

void InitialiseLibcurlOnce()
{
    static std::once_flag once;
    std::call_once(once, InitialiseLibcurl);
}

// Before main, while the process has one thread: the environment is changed for a moment above,
// which is only safe while nobody else can read it.
[[maybe_unused]] const bool LibcurlInitialisedBeforeMain = (InitialiseLibcurlOnce(), true);

/// Move-only owner of a curl share handle whose data is guarded by one mutex per kind of data.
class ShareHandle {
public:
    ShareHandle()
        : share_(curl_share_init())
    {
        if (share_ == nullptr)
            return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ShareHandle::Lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ShareHandle::Unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        // Connections are deliberately not shared: libcurl does not support a connection cache
        // used by several threads at once. Each thread keeps its own (ThreadConnections).
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        // The cookie jar lives here too, but a handle only reads or fills it when its own cookie
        // engine is switched on, which only requests with useCookieStore do.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~ShareHandle()
    {
        if (share_ != nullptr)
            curl_share_cleanup(share_);
    }
    ShareHandle(const ShareHandle&) = delete;
    ShareHandle& operator=(const ShareHandle&) = delete;
    ShareHandle(ShareHandle&&) = delete;
    ShareHandle& operator=(ShareHandle&&) = delete;

    CURLSH* get() const { return share_; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<ShareHandle*>(self)->locks_[Index(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<ShareHandle*>(self)->locks_[Index(data)].unlock();
    }
    static std::size_t Index(curl_lock_data data)
    {
        const auto index = static_cast<std::size_t>(data);
        return index < CURL_LOCK_DATA_LAST ? index : 0;
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Kept until the process ends on purpose: a worker that is still finishing a transfer while
// static objects are destroyed must not find the cache gone.
ShareHandle& ProcessShare()
{
    InitialiseLibcurlOnce();
    static ShareHandle* share = new ShareHandle;
    return *share;
}

using MultiPointer = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

MultiPointer NewMulti()
{
    MultiPointer multi(curl_multi_init(), &curl_multi_cleanup);
    if (multi != nullptr)
        curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, ConnectionsKeptPerThread);
    return multi;
}

// One thread's connections: every transfer of the thread runs on this multi handle, whose cache
// keeps the connections alive between requests, whatever easy handle each request uses. The
// connections close when the thread ends.
class ThreadConnections {
public:
    /// The thread's multi handle, or null when it is in use further up this thread's stack (a
    /// callback that starts a request of its own): libcurl refuses nested calls on one handle,
    /// so such a request runs on a multi handle of its own, without reuse.
    CURLM* Take()
    {
        if (busy_ || multi_ == nullptr)
            return nullptr;
        busy_ = true;
        return multi_.get();
    }
    void Release() { busy_ = false; }

private:
    MultiPointer multi_ = NewMulti();
    bool busy_ = false;
};

ThreadConnections& ThisThreadsConnections()
{
    thread_local ThreadConnections connections;
    return connections;
}

bool IsHttpsUrl(std::string_view url)
{
    constexpr std::string_view Scheme = "https://";
    if (url.size() < Scheme.size())
        return false;
    for (std::size_t i = 0; i < Scheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != Scheme[i])
            return false;
    }
    return true;
}

bool HasLineBreakOrZero(std::string_view line)
{
    return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsAsciiCaseEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view LineName(std::string_view line)
{
    const auto colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return name;
}

bool HasLineNamed(const std::vector<std::string>& lines, std::string_view name)
{
    for (const std::string& line : lines) {
        if (IsAsciiCaseEqual(LineName(line), name))
            return true;
    }
    return false;
}

// A method goes into the request line as is, so it must be one token.
bool IsToken(std::string_view method)
{
    if (method.empty())
        return false;
    for (const char c : method) {
        const auto value = static_cast<unsigned char>(c);
        if (value <= 0x20 || value >= 0x7F)
            return false;
    }
    return true;
}

// A control byte in the address would end up in the request line; a blank is escaped as
// browsers do, so that the request line keeps its three parts.
bool PrepareUrl(std::string_view url, std::string& prepared)
{
    prepared.clear();
    for (const char c : url) {
        const auto value = static_cast<unsigned char>(c);
        if (value < 0x20 || value == 0x7F)
            return false;
        if (c == ' ')
            prepared.append("%20");
        else
            prepared.push_back(c);
    }
    return !prepared.empty();
}

struct Transfer {
    const TransportRequest* request = nullptr;
    TransportResult* result = nullptr;
    std::size_t bodyBytes = 0;
    TransportAbort abort = TransportAbort::None;
    /// What the run asks of every request (its rate cap).
    const RunSettings* run = nullptr;
    /// The current response's header block has reached its empty line: header lines from now
    /// on, until the next status line, are the trailers of a chunked body.
    bool headerBlockEnded = false;
    /// The current response's first body byte has arrived (bodyStart was told).
    bool bodyStarted = false;
};

std::size_t TakeBody(Transfer& transfer, char* data, std::size_t length)
{
    const std::size_t limit = transfer.request->maxBodyBytes;
    if (limit != 0 && (transfer.bodyBytes > limit || length > limit - transfer.bodyBytes)) {
        transfer.abort = TransportAbort::BodyTooLarge;
        return 0;
    }
    if (!transfer.bodyStarted) {
        transfer.bodyStarted = true;
        if (transfer.request->bodyStart && !transfer.request->bodyStart(transfer.result->headerBlock)) {
            transfer.abort = TransportAbort::SinkRefused;
            return 0;
        }
    }
    transfer.bodyBytes += length;
    if (transfer.run != nullptr && transfer.run->rateCap
        && !transfer.run->rateCap->Take(static_cast<std::int64_t>(length), transfer.request->cancel)) {
        transfer.abort = TransportAbort::Cancelled;
        return 0;
    }
    if (transfer.run != nullptr && transfer.run->receivedBytes)
        transfer.run->receivedBytes->fetch_add(static_cast<std::int64_t>(length), std::memory_order_relaxed);
    if (transfer.request->bodySink) {
        if (!transfer.request->bodySink(std::string_view(data, length))) {
            transfer.abort = TransportAbort::SinkRefused;
            return 0;
        }
        return length;
    }
    transfer.result->body.append(data, length);
    return length;
}

std::size_t TakeHeaderLine(Transfer& transfer, char* data, std::size_t length)
{
    std::string_view line(data, length);
    // Each response (an interim 100, every redirect) starts with its status line; only the last
    // response's block is kept.
    if (line.starts_with("HTTP/")) {
        transfer.result->headerBlock.clear();
        transfer.headerBlockEnded = false;
        transfer.bodyStarted = false;
    } else if (transfer.headerBlockEnded) {
        // A trailer comes after the body; letting it into the block would let it set cookies
        // or a Location that the headers did not.
        return length;
    }
    // A line ending in a bare "\n" would merge with the next one once the block is split by
    // "\r\n", smuggling bytes into a cookie or a header value.
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with("\n"))
        line.remove_suffix(1);
    transfer.result->headerBlock.append(line);
    transfer.result->headerBlock.append("\r\n");
    if (line.empty())
        transfer.headerBlockEnded = true;
    return length;
}

// An exception must not unwind through libcurl's C frames: inside a callback it ends the
// transfer instead. Running out of memory while an answer grows is a failed transfer, not the
// end of the program; anything else a sink or progress callback throws counts as its refusal.
template <typename Result, typename Step> Result Guarded(Transfer& transfer, Result refusal, Step step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        transfer.abort = TransportAbort::OutOfMemory;
    } catch (...) {
        transfer.abort = TransportAbort::SinkRefused;
    }
    return refusal;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    return Guarded(transfer, std::size_t { 0 }, [&] { return TakeBody(transfer, data, size * count); });
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    return Guarded(transfer, std::size_t { 0 }, [&] { return TakeHeaderLine(transfer, data, size * count); });
}

int CheckProgress(
    Transfer& transfer, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    const TransportRequest& request = *transfer.request;
    if (request.cancel != nullptr && request.cancel->load()) {
        transfer.abort = TransportAbort::Cancelled;
        return 1;
    }
    if (request.progress && !request.progress(downloaded, downloadTotal, uploaded, uploadTotal)) {
        transfer.abort = TransportAbort::Cancelled;
        return 1;
    }
    return 0;
}

int OnProgress(
    void* userData, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    return Guarded(
        transfer, 1, [&] { return CheckProgress(transfer, downloadTotal, downloaded, uploadTotal, uploaded); });
}

// Runs the transfer on the thread's multi handle. A transfer with a cancel flag looks at it every
// CancelCheckMilliseconds even while the peer sends nothing.
CURLcode PerformOnMulti(CURLM* multi, CURL* curl, Transfer& transfer)
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    const std::atomic<bool>* cancel = transfer.request->cancel;
    const int waitMilliseconds = cancel != nullptr ? CancelCheckMilliseconds : IdleWaitMilliseconds;
    // Stays a failure unless libcurl reports the transfer done: ending the loop any other way
    // must never read as a complete answer.
    CURLcode code = CURLE_FAILED_INIT;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        bool done = false;
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                code = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        if (cancel != nullptr && cancel->load()) {
            transfer.abort = TransportAbort::Cancelled;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, waitMilliseconds, nullptr) != CURLM_OK)
            break;
    }
    curl_multi_remove_handle(multi, curl);
    return code;
}

CURLcode PerformOnThisThread(CURL* curl, Transfer& transfer)
{
    ThreadConnections& connections = ThisThreadsConnections();
    if (CURLM* multi = connections.Take()) {
        const CURLcode code = PerformOnMulti(multi, curl, transfer);
        connections.Release();
        return code;
    }
    const MultiPointer own = NewMulti();
    return own != nullptr ? PerformOnMulti(own.get(), curl, transfer) : CURLE_OUT_OF_MEMORY;
}

long StallSeconds(std::chrono::milliseconds stall)
{
    const long seconds = static_cast<long>((stall.count() + MillisecondsPerSecond - 1) / MillisecondsPerSecond);
    return seconds < 1 ? 1 : seconds;
}

const char* AbortMessage(TransportAbort abort)
{
    switch (abort) {
    case TransportAbort::Cancelled:
        return "transfer cancelled";
    case TransportAbort::BodyTooLarge:
        return "response body larger than the limit";
    case TransportAbort::SinkRefused:
        return "body sink refused the data";
    case TransportAbort::BadRequest:
        return "request cannot be sent";
    case TransportAbort::OutOfMemory:
        return "out of memory while taking in the answer";
    case TransportAbort::None:
        break;
    }
    return "";
}

TransportResult Fail(TransportAbort abort)
{
    TransportResult result;
    result.error.abort = abort;
    result.error.message = AbortMessage(abort);
    return result;
}

bool BuildHeaderList(const std::vector<std::string>& lines, const std::vector<std::string>& suppress, HeaderList& list)
{
    for (const std::string& line : lines) {
        if (HasLineBreakOrZero(line))
            continue;
        if (!list.Append(line))
            return false;
    }
    for (const std::string& name : suppress) {
        // "Name:" tells libcurl to leave out a header it would add by itself.
        if (!HasLineNamed(lines, name) && !HasLineBreakOrZero(name) && !list.Append(name + ":"))
            return false;
    }
    return true;
}

void SetMethodAndBody(CURL* curl, const TransportRequest& request)
{
    const bool withBody = request.sendBody || !request.body.empty();
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.method == "GET" && !withBody) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (withBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

} // namespace

EasyHandle::EasyHandle()
    : handle_((InitialiseLibcurlOnce(), curl_easy_init()))
{
}

EasyHandle::~EasyHandle()
{
    if (handle_ != nullptr)
        curl_easy_cleanup(handle_);
}

EasyHandle::EasyHandle(EasyHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept
{
    if (this != &other) {
        if (handle_ != nullptr)
            curl_easy_cleanup(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

HeaderList::~HeaderList()
{
    curl_slist_free_all(list_);
}

HeaderList::HeaderList(HeaderList&& other) noexcept
    : list_(std::exchange(other.list_, nullptr))
{
}

HeaderList& HeaderList::operator=(HeaderList&& other) noexcept
{
    if (this != &other) {
        curl_slist_free_all(list_);
        list_ = std::exchange(other.list_, nullptr);
    }
    return *this;
}

bool HeaderList::Append(const std::string& line)
{
    curl_slist* appended = curl_slist_append(list_, line.c_str());
    if (appended == nullptr)
        return false;
    list_ = appended;
    return true;
}

TransportResult Perform(const TransportRequest& request)
{
    EasyHandle handle;
    return Perform(request, handle);
}

TransportResult Perform(const TransportRequest& request, EasyHandle& handle)
{
    if (!handle.valid())
        return Fail(TransportAbort::BadRequest);
    std::string url;
    if (!IsToken(request.method) || !PrepareUrl(request.url, url))
        return Fail(TransportAbort::BadRequest);
    HeaderList headers;
    HeaderList proxyHeaders;
    if (!BuildHeaderList(request.headerLines, request.suppressHeaders, headers)
        || !BuildHeaderList(request.proxyHeaderLines, {}, proxyHeaders))
        return Fail(TransportAbort::BadRequest);

    CURL* curl = handle.get();
    curl_easy_reset(curl);
    TransportResult result;
    const std::shared_ptr<const RunSettings> run = CurrentRunSettings();
    Transfer transfer { &request, &result, 0, TransportAbort::None, run.get() };
    const auto started = std::chrono::steady_clock::now();
    std::array<char, CURL_ERROR_SIZE> errorText {};

    curl_easy_setopt(curl, CURLOPT_SHARE, ProcessShare().get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a thread of libcurl's; without this, a cancelled or timed-out
    // transfer would wait for a stalled lookup to come back (seconds) before it returns.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, AllowedProtocols);
    curl_easy_setopt(
        curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl(url) ? SecureRedirectProtocols : AllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, StallSeconds(request.stallTimeout));
    if (request.totalTimeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    // libcurl checks the peer and its name by default, here against the process's one store of
    // the system's authorities and the build's extra one. TLS sessions from the shared cache
    // are resumed without a fresh check, which is sound because every one of them was made by a
    // handshake that passed this same check.
    UseTrustStore(curl);
    // The program takes no settings from the environment: an empty proxy keeps libcurl from
    // reading http_proxy, HTTPS_PROXY and ALL_PROXY, and an empty exception list from reading
    // NO_PROXY, which would send a request past the caller's proxy.
    // A proxy the run names reaches every request whose client names none.
    const std::string& proxy = request.proxy.empty() ? run->proxy : request.proxy;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders.get());
    if (!request.userAgent.empty() && !HasLineBreakOrZero(request.userAgent))
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (!request.serverUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.serverUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.serverPassword.c_str());
        // Basic only, and only once the server asks for it: any other scheme could hand a
        // server the desktop user's own identity (Kerberos, NTLM).
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_ONLY);
    }
    if (request.useCookieStore)
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (request.maxBodyBytes != 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    SetMethodAndBody(curl, request);

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = PerformOnThisThread(curl, transfer);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    long requestBytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    result.requestSent = requestBytes > 0;
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        result.effectiveUrl = effective;
    result.error.code = code;
    result.error.abort = transfer.abort;
    if (code == CURLE_FILESIZE_EXCEEDED)
        result.error.abort = TransportAbort::BodyTooLarge;
    if (result.error.abort != TransportAbort::None)
        result.error.message = AbortMessage(result.error.abort);
    else if (code != CURLE_OK)
        result.error.message = errorText[0] != '\0' ? errorText.data() : curl_easy_strerror(code);

    // The handle may outlive this call (a caller's reusable handle); it must not keep pointers
    // to this call's buffers and lists. libcurl's reset forgets the list of cookie files without
    // freeing it, so that list is emptied first; the shared jar itself stays.
    if (request.useCookieStore)
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(curl);
    if (run->onRequestEnd) {
        RequestRecord record { request.method, url, result.status,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
            static_cast<std::int64_t>(transfer.bodyBytes), result.error.message };
        // A log line that cannot be written (no memory for it) is not the request's failure.
        try {
            run->onRequestEnd(record);
        } catch (...) {
        }
    }
    return result;
}

void ClearCookieStore()
{
    EasyHandle handle;
    if (!handle.valid())
        return;
    curl_easy_setopt(handle.get(), CURLOPT_SHARE, ProcessShare().get());
    curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, "ALL");
}

} // namespace http
