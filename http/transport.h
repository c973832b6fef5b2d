// SPDX-License-Identifier: MIT
#pragma once

// The one place where the program talks to libcurl. A client describes one request in a
// TransportRequest and gets a TransportResult back; Perform blocks until the answer is in, the
// transfer failed or it was cancelled.
//
// Rules every request follows, whoever configures it:
// - HTTP/1.1 only, never HTTP/2 (header names and the status line are read as sent);
// - every https server's certificate chain and name are checked against the system's trusted
//   authorities plus the one the build adds (http/trust_store.h); a fault in either fails
//   the transfer before any request byte goes out, since an answer that anyone on the path
//   could have replaced is not the service's answer;
// - only http and https, for the request and for every redirect, at most MaxRedirects of them;
//   an https request is never redirected to plain http (the transfer fails with
//   CURLE_UNSUPPORTED_PROTOCOL and the redirect's status);
// - a connect timeout plus a low-speed limit, never a limit on the whole transfer, so a slow
//   but live download goes on;
// - TLS sessions and DNS answers are shared process-wide (thread-safe), cookies only when the
//   request asks for the shared cookie store; connections are kept per thread and never used
//   by two threads, so a worker's consecutive requests to one host go over one connection;
// - nothing in the environment changes where a request goes (proxy variables, NO_PROXY) or
//   what it discloses (SSLKEYLOGFILE);
// - server credentials are answered with Basic only, after the server asks for them;
// - a cancel or a timeout never waits for a stalled name lookup.
//
// A download straight to a file, abortable by a worker's owner:
//   http::TransportRequest request;
//   request.url = address;
//   request.cancel = &stopFlag;                   // std::atomic<bool>
//   request.maxBodyBytes = limit;                 // 0: none
//   request.bodySink = [&](std::string_view bytes) { return out.write(bytes.data(), bytes.size()).good(); };
//   const http::TransportResult result = http::Perform(request);
//   if (!result.error.ok()) ...                   // result.error.code / .abort / .message
//
// Header lines go out exactly as given, in order, after the lines the transport itself adds
// (Host, Content-Length, User-Agent when set). A line with an empty value is not sent. Lines
// holding "\r", "\n" or a zero byte are never sent: they would forge further header lines.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

/// The most redirects one request follows; the common value for web browsers.
inline constexpr long MaxRedirects = 20;

/// Headers that libcurl would add by itself and that the clients' fixed header sets must not
/// gain: suppressed unless the request carries a line of that name.
inline constexpr std::array<std::string_view, 3> TransportAddedHeaders { "Accept", "Expect", "Content-Type" };

/// Move-only owner of a curl easy handle.
class EasyHandle {
public:
    /// A fresh handle; valid() is false when libcurl could not make one.
    EasyHandle();
    ~EasyHandle();
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    EasyHandle(EasyHandle&& other) noexcept;
    EasyHandle& operator=(EasyHandle&& other) noexcept;

    /// False when libcurl could not make the handle (or it was moved from).
    bool valid() const { return handle_ != nullptr; }
    /// The raw handle, still owned by this object; null when not valid.
    CURL* get() const { return handle_; }

private:
    CURL* handle_;
};

/// Move-only owner of a curl string list (header lines).
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList();
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    HeaderList(HeaderList&& other) noexcept;
    HeaderList& operator=(HeaderList&& other) noexcept;

    /// Appends a copy of line; false when libcurl ran out of memory (the list is unchanged).
    bool Append(const std::string& line);
    /// The raw list, still owned by this object; null while empty.
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

/// Receives body bytes as they arrive; returning false aborts the transfer.
using BodySink = std::function<bool(std::string_view bytes)>;

/// Told of progress (bytes so far and expected, 0 when unknown); returning false aborts.
using ProgressCallback = std::function<bool(
    std::int64_t downloaded, std::int64_t downloadTotal, std::int64_t uploaded, std::int64_t uploadTotal)>;

/// One request as the transport sends it.
struct TransportRequest {
    std::string method = "GET";
    std::string url;
    /// "Name: value" lines, sent in this order after the transport's own lines.
    std::vector<std::string> headerLines;
    /// Names of headers libcurl adds by itself that must not go out unless headerLines hold them.
    std::vector<std::string> suppressHeaders { TransportAddedHeaders.begin(), TransportAddedHeaders.end() };
    /// Sent as the User-Agent line unless headerLines hold one; empty: no agent line.
    std::string userAgent;
    std::string body;
    /// Send body even when it is empty (a POST or PUT of zero bytes); a non-empty body is always sent.
    bool sendBody = false;

    /// "host:port" or a URL of the proxy; empty: a direct connection.
    std::string proxy;
    /// Lines sent to the proxy only: on the CONNECT of an https request, or on a plain http request
    /// that goes through the proxy (then after headerLines).
    std::vector<std::string> proxyHeaderLines;

    /// Server credentials, answered when the server asks for them; empty user: none.
    std::string serverUser;
    std::string serverPassword;

    bool followRedirects = true;
    /// Send and store cookies through the process-wide cookie store.
    bool useCookieStore = false;

    /// Limit for resolving and connecting.
    std::chrono::milliseconds connectTimeout { 15000 };
    /// The transfer fails when less than one byte per second moves for this long (rounded up to seconds).
    std::chrono::milliseconds stallTimeout { 30000 };
    /// The whole transfer fails as timed out after this long, however well it moves; 0: no
    /// limit, which is right for a song (a slow but live one must finish). For small answers
    /// that a person waits on, where a server sending a byte now and then would hold them forever.
    std::chrono::milliseconds totalTimeout { 0 };

    /// A body larger than this fails the transfer; 0: no limit.
    std::size_t maxBodyBytes = 0;
    /// When set, the body goes here instead of into the result.
    BodySink bodySink;
    /// When set, told the header block of the answer whose body is about to arrive (as
    /// TransportResult::headerBlock holds it), once, before its first body byte; returning
    /// false aborts (SinkRefused). An answer without a body is not told.
    std::function<bool(std::string_view headerBlock)> bodyStart;
    ProgressCallback progress;
    /// When set and true, the transfer is aborted within about 50 ms, also while nothing moves
    /// or a name lookup hangs.
    const std::atomic<bool>* cancel = nullptr;
};

/// Why a transfer ended without an answer, apart from libcurl's own code.
enum class TransportAbort { None, Cancelled, BodyTooLarge, SinkRefused, BadRequest, OutOfMemory };

/// The transfer's failure: code CURLE_OK and abort None mean the answer came in whole.
struct TransportError {
    CURLcode code = CURLE_OK;
    TransportAbort abort = TransportAbort::None;
    std::string message;

    /// True when the answer came in whole.
    bool ok() const { return code == CURLE_OK && abort == TransportAbort::None; }
};

/// What came back. Status and headers may be set even when error is not ok (a transfer that
/// failed mid-body); callers decide what they trust.
struct TransportResult {
    TransportError error;
    /// The HTTP status of the last response; 0 when none arrived.
    long status = 0;
    /// Whether any request bytes went out; false when the transfer ended while resolving,
    /// connecting or in the TLS handshake.
    bool requestSent = false;
    /// The last response's header block as received: status line, header lines and the empty
    /// line, each line ending in "\r\n" (a line that ended in a bare "\n" is given "\r\n").
    /// Trailers of a chunked body are not part of it.
    std::string headerBlock;
    /// The body, unless a bodySink took it.
    std::string body;
    /// The address of the last response, after redirects.
    std::string effectiveUrl;
};

/// Performs one request on a fresh easy handle. Never throws; failures are in result.error.
TransportResult Perform(const TransportRequest& request);

/// Performs one request on the caller's easy handle (reset first; live connections stay with
/// the calling thread's cache). An invalid handle gives error.abort BadRequest.
TransportResult Perform(const TransportRequest& request, EasyHandle& handle);

/// Empties the process-wide cookie store (for tests and a fresh session).
void ClearCookieStore();

} // namespace http
