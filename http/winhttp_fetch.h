// SPDX-License-Identifier: MIT
#pragma once

// The page request: one HTTP request whose answer is read as a page. The body comes back as
// program text (GBK); when the page declares another character set in a meta tag near its
// start, the body is decoded from that set first. Every step that can fail names itself in a
// numbered message; on success the same out-parameter holds the status code and reason.
//
// Wire behaviour: HTTP/1.1 over http or https only, the header lines this client builds (its
// own defaults, then the caller's cookie line) in order after the transport's Host line, the
// server's certificate checked (a fault is a failed send, as a refused connection is),
// redirects followed unless asked not to, no cookie store of any kind, a connect limit plus a
// stall limit from timeoutSeconds.

#include "http/header_text.h"
#include "http/http_clients.h"
#include "http/transport.h"
#include "text/byte_set.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace http {

/// The limits when the caller gives timeoutSeconds below 1: for connecting and for the longest
/// wait without a byte.
inline constexpr std::chrono::seconds WinHttpFetchDefaultTimeout { 30 };

/// The declared charset is looked for only this far into the page: a meta tag belongs in the
/// head, and a page's body text must not be able to redeclare it.
inline constexpr std::size_t CharsetSearchBytes = 1024;

/// The pattern that finds the declared charset; group 1 is its name.
inline constexpr char CharsetPattern[] = "<meta.+?charset=[^\\w]?([-\\w]+)";

/// The messages written into statusText when a step fails. Several of them cannot occur over
/// libcurl (see winhttp_fetch.cpp); they are kept so that every number has its text.
namespace winhttp_message {
inline constexpr char NoPlatform[] = "700 当前系统不支持WinHttp服务!";
inline constexpr char BadUrl[] = "701 解析URL地址失败!";
inline constexpr char NoSession[] = "702 创建WinHttp会话失败!";
inline constexpr char NoConnection[] = "703 创建WinHttp连接失败!";
inline constexpr char NoRequest[] = "704 创建WinHttp请求失败!";
inline constexpr char NoTimeouts[] = "705 设置超时时间失败!";
inline constexpr char NoCredentials[] = "707 设置代理凭证失败!";
inline constexpr char NoCookieOption[] = "708 禁止自动设置Cookies失败!";
inline constexpr char NoRedirectOption[] = "709 重定向设置失败!";
inline constexpr char NoHeaders[] = "710 设置协议头失败!";
inline constexpr char SendFailed[] = "711 发送请求失败!";
inline constexpr char NoResponse[] = "712 服务器未响应!";
inline constexpr char ReadFailed[] = "713 读取数据失败!";
} // namespace winhttp_message

/// WinHttpFetch's parameters, with the defaults of a left-out parameter. Only values matter:
/// a parameter supplied with its default value behaves as one left out.
struct WinHttpFetchRequest {
    /// Absolute http or https URL.
    Text url {};
    /// Index into the method table; outside 0 to 7: GET.
    int method = MethodGet;
    /// The body when postBytes is empty (its bytes, without a terminator).
    Text postText {};
    /// The request's cookie text, read and, after a merge, rewritten in place. Null is the same
    /// as an empty text: no Cookie line, no merge, and no cookies kept by the transport.
    Text* cookies = nullptr;
    /// The caller's extra header lines (header text).
    Text headers {};
    bool noRedirect = false;
    /// Basic credentials for the server; used only when both are not empty.
    Text user {};
    Text password {};
    /// Proxy address ("host:port" or a URL); empty: a direct connection.
    Text proxy {};
    /// Basic credentials for the proxy; used only when both are not empty (and there is a proxy).
    Text proxyUser {};
    Text proxyPassword {};
    /// Below 1: WinHttpFetchDefaultTimeout; else this many seconds, for connecting and for the
    /// longest wait without a byte.
    int timeoutSeconds = 0;
    /// Merge the response cookies into *cookies (when it is not empty).
    bool mergeCookies = true;
    /// Add the default header lines whose probe the header text lacks.
    bool addDefaultHeaders = true;
    /// The body when not empty, instead of postText.
    ByteSet postBytes {};
    /// Pass the header text through NormaliseHeaderNames.
    bool normaliseHeaders = true;
    /// Not part of the caller-visible behaviour: a flag that aborts the transfer, and a cap on
    /// the body (0: none). An aborted or capped transfer counts as a failed read.
    const std::atomic<bool>* cancel = nullptr;
    std::size_t maxBodyBytes = 0;
};

/// WinHttpFetch's out-parameters. A field is written only where the request got that far, so a
/// field the call does not reach keeps what the caller put there.
struct WinHttpFetchResult {
    /// The cookie text the response set, or after a merge the merged cookie text.
    Text responseCookies;
    /// The raw header block: status line, header lines and the closing empty line, each ending
    /// in "\r\n".
    Text responseHeaders;
    /// The value of the last "Location: " line; not written when the response has none.
    Text redirectLocation;
    /// The message of the failed step, else the status code and reason ("404 Not Found"). A
    /// failed read keeps its message even though the status line arrived.
    Text statusText;
    /// The raw body, zero bytes included (what was read so far after a failed read).
    ByteSet responseBody;
    /// Why the transfer failed, when it did (always written).
    TransportError error;
};

/// Performs one request and returns the response body as page text: up to its first zero byte,
/// or, when the first CharsetSearchBytes of that text declare a charset other than exactly "gbk"
/// or "gb2312", the whole body decoded from that charset into GBK ("?" for what GBK lacks, bad
/// bytes replaced; a charset the converter does not know leaves the text as it was). Returns an
/// empty text when a step before the response failed; an HTTP error status is not a failure.
/// Blocks until done; handles pending events (http/pending_events.h) after each response header
/// line and once after the charset step. Never throws. result may be null.
Text WinHttpFetch(const WinHttpFetchRequest& request, WinHttpFetchResult* result = nullptr);

/// The charset step of WinHttpFetch on its own: pageText as it is when its first
/// CharsetSearchBytes declare no charset, "gbk", "gb2312" or a charset the converter does not
/// know; else the whole body (zero bytes included) decoded from the declared charset into GBK.
Text DecodeDeclaredCharset(const Text& pageText, std::string_view body);

/// WinHttpFetch of url with every other parameter left out.
Text WinHttpFetch(const Text& url);

} // namespace http
