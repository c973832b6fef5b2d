// SPDX-License-Identifier: MIT
#include "http/http_clients.h"

#include <utility>

namespace http {
namespace {

constexpr std::string_view LineBreak = "\r\n";
constexpr std::string_view AgentProbe = "User-Agent:";
constexpr std::string_view AgentName = "User-Agent";

// The agent is the exact-case User-Agent line's trimmed value. When that is empty although a
// line of that name in some letter case is there, its own trimmed value is taken, and failing
// that the default agent: an empty agent would name no client at all.
Text AgentOf(const Text& headerText)
{
    if (!ContainsText(headerText, AgentProbe, true))
        return DefaultAgent;
    // Adding a line break lets the last header line end at the marker too. TextBetween is
    // exact-case, so a line spelled "user-agent:" gives an empty value here and falls to the loop
    // below.
    Text agent = TrimBlanks(TextBetween(headerText + Text(LineBreak), AgentProbe, LineBreak));
    if (!agent.empty())
        return agent;
    for (const Text& line : SplitText(headerText, LineBreak)) {
        const Text name = HeaderLineName(line);
        // Equal length plus a case-free prefix amounts to a case-free equality of the whole name,
        // so "User-Agent-X" does not match.
        if (name.size() == AgentName.size() && StartsWithIgnoringCase(name, AgentName)) {
            agent = HeaderLineValue(line);
            if (!agent.empty())
                return agent;
        }
    }
    return DefaultAgent;
}

void AddDefaultLines(Text& headerText, int method, const Text& url)
{
    // Starting a text that is empty with the Accept line keeps it from beginning with "\r\n"; the
    // Accept check below then finds it and adds nothing.
    if (headerText.empty())
        headerText = "Accept: */*";
    const auto addWhenAbsent = [&headerText](std::string_view probe, const Text& line) {
        // The probe is a case-free substring search anywhere in the text, so a value that merely
        // holds "Referer:" also stops the default line.
        if (!ContainsText(headerText, probe, true))
            headerText.append(LineBreak).append(line);
    };
    addWhenAbsent("Accept:", "Accept: */*");
    addWhenAbsent("Referer:", "Referer: " + url);
    addWhenAbsent("Accept-Language:", "Accept-Language: zh-cn");
    if (method == MethodPost)
        addWhenAbsent("Content-Type:", "Content-Type: application/x-www-form-urlencoded");
}

} // namespace

ByteSet InetFetch(const InetFetchRequest& request, InetFetchResult* result)
{
    const Text url = text::MakeText(request.url);
    const Text proxy = text::MakeText(request.proxy);
    Text headerText = text::MakeText(request.headers);
    if (request.normaliseHeaders)
        headerText = NormaliseHeaderNames(headerText);
    // An out-of-range method becomes GET here as well, so the checks below against MethodGet and
    // MethodPost see the same method MethodText sends.
    const int method = request.method >= 0 && request.method < MethodCount ? request.method : MethodGet;
    const bool secure = StartsWithIgnoringCase(url, "https://");

    TransportRequest wire;
    wire.method = MethodText(method);
    wire.userAgent = AgentOf(headerText);
    wire.proxy = proxy;

    // The request goes where the URL's parts, as this client reads them, point.
    const Text host = UrlHost(url);
    // Returning here leaves result untouched, as the header promises for a request that cannot be
    // built.
    if (host.empty())
        return {};
    wire.url = Text(secure ? "https://" : "http://") + host + ":" + std::to_string(UrlPort(url)) + UrlPath(url);
    wire.followRedirects = !request.noRedirect;
    // Any supplied cookie pointer, even one to empty text, turns the shared store off.
    wire.useCookieStore = request.cookies == nullptr;
    wire.connectTimeout = InetFetchConnectTimeout;
    wire.stallTimeout = InetFetchStallTimeout;
    wire.cancel = request.cancel;
    wire.maxBodyBytes = request.maxBodyBytes;
    wire.totalTimeout = request.totalTimeout;

    if (request.addDefaultHeaders)
        AddDefaultLines(headerText, method, url);
    if (request.cookies != nullptr) {
        Text& cookies = *request.cookies;
        cookies = text::MakeText(cookies);
        if (!cookies.empty()) {
            // Caller text that already holds "Cookie:" is taken as a complete line; otherwise the
            // name is put in front.
            if (ContainsText(cookies, "Cookie:"))
                headerText.append(LineBreak).append(cookies);
            else
                headerText.append(LineBreak).append("Cookie: ").append(cookies);
        }
    }
    for (Text& line : SplitText(headerText, LineBreak)) {
        // Adjacent separators, for example after an empty caller text, leave empty pieces, and
        // these are never sent as header lines.
        if (line.empty())
            continue;
        // An agent line without a value would tell the transport to send no agent at all; the
        // agent this client reports goes out instead.
        const Text name = HeaderLineName(line);
        if (name.size() == AgentName.size() && StartsWithIgnoringCase(name, AgentName) && HeaderLineValue(line).empty())
            continue;
        wire.headerLines.push_back(std::move(line));
    }

    ByteSet sent = request.postBytes;
    // GET never takes a body, even when postBytes holds bytes. Other methods store one, but
    // sendBody is set only for POST.
    if (method != MethodGet) {
        if (sent.empty())
            sent = ByteSet::FromBytes(text::MakeText(request.postText));
        wire.body = std::string(sent.View());
        wire.sendBody = method == MethodPost;
    }

    TransportResult answer = Perform(wire);

    InetFetchResult out;
    ByteSet body;
    // On failure the body, the header block and the status stay empty and 0, while error,
    // postBytes and agent are still filled.
    if (answer.error.ok()) {
        body = ByteSet::FromBytes(answer.body);
        out.responseHeaders = std::move(answer.headerBlock);
        out.status = static_cast<int>(answer.status);
    }
    out.error = std::move(answer.error);
    out.postBytes = std::move(sent);
    out.agent = wire.userAgent;
    out.responseCookies = CollectResponseCookies(out.responseHeaders);
    if (request.mergeCookies && request.cookies != nullptr)
        out.responseCookies = MergeCookies(*request.cookies, out.responseCookies);
    if (result != nullptr)
        *result = std::move(out);
    return body;
}

ByteSet InetFetch(const Text& url)
{
    InetFetchRequest request;
    request.url = url;
    return InetFetch(request);
}

} // namespace http
