// SPDX-License-Identifier: MIT
#include "http/http_clients.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace http {
namespace {

// Turns timeoutSeconds into milliseconds: 5 seconds becomes 5000.
constexpr std::int64_t MillisecondsPerSecond = 1000;
constexpr std::string_view LineBreak = "\r\n";
// credentialTarget 0 sends proxyUser and proxyPassword to the server as its login, and 1 sends
// them as a Basic Proxy-Authorization line. Any other value sends neither.
constexpr int CredentialTargetServer = 0;
constexpr int CredentialTargetProxy = 1;

bool IsAsciiCaseEqual(std::string_view a, std::string_view b)
{
    // With equal sizes, a hit of b at position 0 of a can only cover all of a.
    return a.size() == b.size() && FindText(a, b, 0, true) == 0;
}

// The request object's header table: setting a name again replaces its value where it stands,
// an empty value removes the header, and an empty name is refused.
class RequestHeaders {
public:
    void Set(const Text& name, const Text& value)
    {
        if (name.empty())
            return;
        // Set never adds a name that is already present, so at most one entry matches. The return
        // right after erase keeps the invalidated iterator from being advanced.
        for (auto it = headers_.begin(); it != headers_.end(); ++it) {
            if (!IsAsciiCaseEqual(it->first, name))
                continue;
            if (value.empty())
                headers_.erase(it);
            else
                it->second = value;
            return;
        }
        if (!value.empty())
            headers_.emplace_back(name, value);
    }

    /// The lines in order; the one named takeOut (when not empty) goes to *taken instead.
    std::vector<std::string> Lines(std::string_view takeOut, std::vector<std::string>* taken) const
    {
        std::vector<std::string> lines;
        for (const auto& [name, value] : headers_) {
            std::string line = name + ": " + value;
            // taken is only written through when takeOut is non-empty and a name matches it.
            if (!takeOut.empty() && IsAsciiCaseEqual(name, takeOut))
                taken->push_back(std::move(line));
            else
                lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    std::vector<std::pair<Text, Text>> headers_;
};

// Returns the caller's header text as is, or, when addDefaultHeaders is set, appends each default
// line the text lacks after a "\r\n". The probe keeps its colon, so "Accept-Language:" does not
// hide a missing "Accept:". With an empty caller text, the result starts with "\r\n"; the split
// further on skips that empty line.
Text DefaultedHeaderText(const ObjectFetchRequest& request, int method, const Text& url)
{
    Text headerText = text::MakeText(request.headers);
    if (!request.addDefaultHeaders)
        return headerText;
    const auto addWhenAbsent = [&headerText](std::string_view probe, const Text& line) {
        if (!ContainsText(headerText, probe, true))
            headerText.append(LineBreak).append(line);
    };
    addWhenAbsent("Accept:", "Accept: */*");
    addWhenAbsent("Referer:", "Referer: " + url);
    addWhenAbsent("Accept-Language:", "Accept-Language: zh-cn");
    addWhenAbsent("User-Agent:", Text("User-Agent: ") + DefaultAgent);
    if (method == MethodPost)
        addWhenAbsent("Content-Type:", "Content-Type: application/x-www-form-urlencoded");
    return headerText;
}

// The header lines without the status line and without the closing empty line.
Text HeaderLinesOf(const std::string& block)
{
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", the text after the status line is "A: b\r\n\r\n".
    // Dropping one final "\r\n" leaves "A: b\r\n". A block without any "\r\n" yields nothing.
    const std::size_t statusEnd = block.find(LineBreak);
    if (statusEnd == std::string::npos)
        return {};
    Text lines = block.substr(statusEnd + LineBreak.size());
    if (lines.ends_with(LineBreak))
        lines.resize(lines.size() - LineBreak.size());
    return lines;
}

} // namespace

ByteSet ObjectFetch(const ObjectFetchRequest& request, ObjectFetchResult* result)
{
    RequestObject ownObject;
    RequestObject& object = request.requestObject != nullptr ? *request.requestObject : ownObject;
    if (!object.valid())
        return {};

    // A method below 0 or at MethodCount and beyond is sent as GET.
    const int method = request.method >= 0 && request.method < MethodCount ? request.method : MethodGet;
    const Text url = text::MakeText(request.url);
    const Text proxy = text::MakeText(request.proxy);
    const Text proxyUser = text::MakeText(request.proxyUser);
    const Text proxyPassword = text::MakeText(request.proxyPassword);

    TransportRequest wire;
    wire.method = MethodText(method);
    wire.url = url;
    wire.proxy = proxy;
    wire.followRedirects = !request.noRedirect;
    wire.cancel = request.cancel;
    wire.maxBodyBytes = request.maxBodyBytes;
    wire.totalTimeout = request.totalTimeout;

    // A value of -1 leaves the object's timeouts untouched. Other values below 1, such as 0 or -5,
    // use ObjectFetchDefaultTimeout. The same span serves as both the connect and the stall
    // timeout.
    if (request.timeoutSeconds != -1) {
        const std::int64_t milliseconds = request.timeoutSeconds >= 1
            ? static_cast<std::int64_t>(request.timeoutSeconds) * MillisecondsPerSecond
            : std::chrono::milliseconds(ObjectFetchDefaultTimeout).count();
        object.SetTimeouts(std::chrono::milliseconds(milliseconds), std::chrono::milliseconds(milliseconds));
    }
    // These are read back from the object, so the transport gets the object's timeouts even when
    // this call set none.
    wire.connectTimeout = object.ConnectTimeout();
    wire.stallTimeout = object.StallTimeout();

    Text headerText = DefaultedHeaderText(request, method, url);
    if (request.normaliseHeaders)
        headerText = NormaliseHeaderNames(headerText);

    RequestHeaders headers;
    // Credentials go anywhere only when both a proxy and a user name are given.
    if (!proxy.empty() && !proxyUser.empty()) {
        if (request.credentialTarget == CredentialTargetProxy) {
            ByteSet credentials;
            credentials.Append(proxyUser);
            credentials.Append(":");
            credentials.Append(proxyPassword);
            headers.Set("Proxy-Authorization", "Basic " + Base64Encode(credentials));
        } else if (request.credentialTarget == CredentialTargetServer) {
            wire.serverUser = proxyUser;
            wire.serverPassword = proxyPassword;
        }
    }

    if (request.cookies != nullptr) {
        Text& cookies = *request.cookies;
        // The caller's cookie text is rewritten in place, with every "Cookie:" removed. When the
        // result is empty, Set adds no Cookie line.
        cookies = text::MakeText(cookies);
        if (!cookies.empty() && ContainsText(cookies, "Cookie:", true))
            cookies = RemoveAll(cookies, "Cookie:", true);
        headers.Set("Cookie", cookies);
    }

    if (!ContainsText(headerText, LineBreak)) {
        // Caller lines are set after Proxy-Authorization and Cookie, so a caller line of the same
        // name replaces those values where they stand.
        headers.Set(HeaderLineName(headerText), HeaderLineValue(headerText));
    } else {
        for (const Text& line : SplitText(headerText, LineBreak)) {
            if (line.empty())
                continue;
            const Text name = HeaderLineName(line);
            const Text value = HeaderLineValue(line);
            // The transport keeps connections alive by itself; the line would only repeat that.
            if (name == "Connection" && value == "keep-alive")
                continue;
            headers.Set(name, value);
        }
    }

    // Through a proxy, its credentials travel on the proxy's own lines: on a plain request, which
    // the proxy receives, and on the CONNECT of a tunnel, never inside one, also when a plain
    // address is redirected to an https one.
    wire.headerLines = headers.Lines(proxy.empty() ? "" : "Proxy-Authorization", &wire.proxyHeaderLines);

    // postBytes, when present, win over postText.
    if (!request.postBytes.empty())
        wire.body = std::string(request.postBytes.View());
    else
        wire.body = text::MakeText(request.postText);
    // Only POST forces a body. The transport still sends a non-empty body for other methods.
    wire.sendBody = method == MethodPost;

    TransportResult answer = Perform(wire, object.Handle());

    ObjectFetchResult out;
    ByteSet body;
    // On failure, body, headers and status stay empty or zero. Cookies are then collected from
    // empty headers, but merging can still return the request's own cookies.
    if (answer.error.ok()) {
        body = ByteSet::FromBytes(answer.body);
        out.responseHeaders = HeaderLinesOf(answer.headerBlock);
        out.status = static_cast<int>(answer.status);
    }
    out.error = std::move(answer.error);
    out.responseCookies = CollectResponseCookies(out.responseHeaders);
    if (request.mergeCookies && request.cookies != nullptr)
        out.responseCookies = MergeCookies(*request.cookies, out.responseCookies);
    // result may be null, in which case only the body reaches the caller.
    if (result != nullptr)
        *result = std::move(out);
    return body;
}

ByteSet ObjectFetch(const Text& url)
{
    // A default request: GET, with the default headers only if addDefaultHeaders defaults to true.
    ObjectFetchRequest request;
    request.url = url;
    return ObjectFetch(request);
}

} // namespace http
