// SPDX-License-Identifier: MIT
#pragma once

// The HTTP clients of the program and what they share. Each client fixes its own wire
// behaviour (request line, header lines in order, body, proxy, redirects, cookies, timeouts)
// and goes through http/transport.h, which adds only Host, Content-Length and connection
// handling of its own.
//
// Failures are silent at this level, as callers expect: an empty body, status 0, empty header
// texts. Why a request failed is kept in the result's transport error for those who ask.

#include "http/header_text.h"
#include "http/transport.h"
#include "text/byte_set.h"

#include <atomic>
#include <chrono>
#include <cstddef>

namespace http {

using text::ByteSet;

/// The method table shared by the clients: 0 "GET" to 7 "CONNECT".
inline constexpr int MethodCount = 8;
inline constexpr int MethodGet = 0;
inline constexpr int MethodPost = 1;

/// The method text of index method; "GET" for an index outside 0 to 7.
const char* MethodText(int method);

/// The agent both ObjectFetch and InetFetch present when the caller names none.
inline constexpr char DefaultAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

/// ObjectFetch's timeout when the caller gives none (below 1 second).
inline constexpr std::chrono::seconds ObjectFetchDefaultTimeout { 15 };
/// A fresh request object's own limits, kept by timeoutSeconds -1: the platform object's defaults
/// of 60 seconds to connect and 30 seconds to send or receive.
inline constexpr std::chrono::seconds RequestObjectConnectTimeout { 60 };
inline constexpr std::chrono::seconds RequestObjectStallTimeout { 30 };
/// InetFetch's limits; the client has no timeout parameter of its own.
inline constexpr std::chrono::seconds InetFetchConnectTimeout { 15 };
inline constexpr std::chrono::seconds InetFetchStallTimeout { 30 };

/// Standard Base64 (RFC 4648, "+" and "/", "=" padding, no line breaks); empty for empty bytes.
Text Base64Encode(const ByteSet& bytes);

/// The URL's host, lower-cased, without its port unless keepPort. A URL that does not begin
/// with "https://" is read as http, with "http://" put in front when it holds none.
Text UrlHost(const Text& url, bool keepPort = false);

/// The port after the last ":" of UrlHost with port kept (0 when no digits follow it); without
/// one 443 for a URL beginning "https", else 80.
int UrlPort(const Text& url);

/// Everything from the first "/" after the host to the end of the URL, query included; "/" when
/// there is none.
Text UrlPath(const Text& url);

/// A reusable client object for ObjectFetch: its connection handle and the timeouts it was last
/// given. Use it on one thread at a time.
class RequestObject {
public:
    RequestObject() = default;
    RequestObject(const RequestObject&) = delete;
    RequestObject& operator=(const RequestObject&) = delete;
    RequestObject(RequestObject&&) noexcept = default;
    RequestObject& operator=(RequestObject&&) noexcept = default;

    /// False when the underlying handle could not be made; ObjectFetch then fails at once.
    bool valid() const { return handle_.valid(); }

    /// The handle each call reuses; its live connection stays cached between calls.
    EasyHandle& Handle() { return handle_; }
    /// The limits that timeoutSeconds -1 keeps.
    std::chrono::milliseconds ConnectTimeout() const { return connectTimeout_; }
    std::chrono::milliseconds StallTimeout() const { return stallTimeout_; }
    /// Remembers the limits of the latest call that set them.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds stall)
    {
        connectTimeout_ = connect;
        stallTimeout_ = stall;
    }

private:
    EasyHandle handle_;
    std::chrono::milliseconds connectTimeout_ { RequestObjectConnectTimeout };
    std::chrono::milliseconds stallTimeout_ { RequestObjectStallTimeout };
};

/// ObjectFetch's parameters, with the defaults of a left-out parameter.
struct ObjectFetchRequest {
    Text url;
    /// Index into the method table; outside 0 to 7: GET.
    int method = MethodGet;
    /// The body when postBytes is empty.
    Text postText;
    /// The caller's cookie text, read and rewritten in place; null: left out (no Cookie header,
    /// no merge). A supplied empty text still merges.
    Text* cookies = nullptr;
    /// The caller's extra header lines (header text).
    Text headers;
    bool noRedirect = false;
    /// The body when not empty, instead of postText.
    ByteSet postBytes;
    /// "host:port" of a proxy; empty: none.
    Text proxy;
    /// -1: the request object's current limits; below 1: 15 seconds; else this many seconds, for
    /// connecting and for the longest wait without a byte.
    int timeoutSeconds = 0;
    Text proxyUser;
    Text proxyPassword;
    /// 1: the credentials are the proxy's (sent as Basic Proxy-Authorization); 0: the server's.
    int credentialTarget = 1;
    /// A reusable object to use instead of a fresh one; null: left out.
    RequestObject* requestObject = nullptr;
    bool mergeCookies = true;
    bool addDefaultHeaders = true;
    bool normaliseHeaders = true;
    /// Not part of the caller-visible behaviour: a flag that aborts the transfer, a body cap and
    /// a limit on the whole transfer (0: none), which ends it as timed out.
    const std::atomic<bool>* cancel = nullptr;
    std::size_t maxBodyBytes = 0;
    std::chrono::milliseconds totalTimeout { 0 };
};

/// ObjectFetch's out-parameters.
struct ObjectFetchResult {
    /// The cookies the response set, or after a merge the merged cookie text.
    Text responseCookies;
    /// The header lines without the status line, each ending in "\r\n".
    Text responseHeaders;
    /// The HTTP status; 0 when no answer came.
    int status = 0;
    /// Why the transfer failed, when it did.
    TransportError error;
};

/// Performs one request the way the platform's request object does: default Accept, Referer,
/// Accept-Language and User-Agent lines, the server's certificate checked (a fault fails the
/// request like a refused connection), redirects followed unless noRedirect, response cookies
/// merged into *cookies. Returns the body; empty on any failure, with result (when given)
/// holding status 0 and empty texts. An HTTP error status is not a
/// failure. result is left untouched when no request object could be made.
ByteSet ObjectFetch(const ObjectFetchRequest& request, ObjectFetchResult* result = nullptr);

/// ObjectFetch of url with every other parameter left out.
ByteSet ObjectFetch(const Text& url);

/// InetFetch's parameters, with the defaults of a left-out parameter.
struct InetFetchRequest {
    Text url;
    int method = MethodGet;
    /// The source of the body when postBytes is empty (never for GET).
    Text postText;
    /// The caller's cookie text, read and rewritten by the merge; null: left out, and then the
    /// process-wide cookie store sends and keeps cookies. Supplied (even empty): no store.
    Text* cookies = nullptr;
    Text headers;
    bool noRedirect = false;
    /// The body for every method but GET.
    ByteSet postBytes;
    /// "host:port" of a proxy; empty: a direct connection.
    Text proxy;
    bool mergeCookies = true;
    bool addDefaultHeaders = true;
    /// Applies to the caller's header text only, before anything is added.
    bool normaliseHeaders = true;
    const std::atomic<bool>* cancel = nullptr;
    std::size_t maxBodyBytes = 0;
    /// A limit on the whole transfer, which then fails as timed out; 0: none.
    std::chrono::milliseconds totalTimeout { 0 };
};

/// InetFetch's out-parameters.
struct InetFetchResult {
    Text responseCookies;
    /// The raw block: status line, header lines each ending in "\r\n", and the empty line; given
    /// whole however long it is.
    Text responseHeaders;
    /// postBytes as the call leaves it: the caller's, or postText's bytes when postBytes was empty
    /// and the method is not GET.
    ByteSet postBytes;
    /// The agent that went out as User-Agent.
    Text agent;
    int status = 0;
    TransportError error;
};

/// Performs one request the way the platform's internet API does: host, port and path cut from
/// url by UrlHost, UrlPort and UrlPath; the agent from a User-Agent line of headers or the
/// default; default Accept, Referer and Accept-Language lines; cookies from *cookies or, when
/// left out, the shared store; the server's certificate checked (a fault fails the request
/// like a refused connection); 15 s to connect, 30 s without a byte. Returns the body; empty
/// on any failure. result is left untouched when the request cannot be built.
ByteSet InetFetch(const InetFetchRequest& request, InetFetchResult* result = nullptr);

/// InetFetch of url with every other parameter left out.
ByteSet InetFetch(const Text& url);

} // namespace http
