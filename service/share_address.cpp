// SPDX-License-Identifier: MIT
#include "service/share_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

namespace service {

namespace {

constexpr std::size_t MaxValueBytes = 256;
// Keys are tried in this order, and the first one present in a place decides: if its value fails,
// the later keys are not tried.
constexpr std::array UidKeys { std::string_view("uid"), std::string_view("share_uid"), std::string_view("shareuid") };
constexpr std::array SongKeys { std::string_view("s"), std::string_view("shareid") };

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Only the ends are trimmed; a blank inside the address is rejected later by the control-byte
// check in ReadShareAddress.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

bool IsUnreserved(unsigned char c)
{
    // The unreserved characters of RFC 3986, which go into a URL without encoding.
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// A query value percent-decoded, when what it decodes to is a plausible identifier.
std::optional<std::string> IdentifierValue(std::string_view raw)
{
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // A '%' needs two more bytes: "%4" at the end of raw has size 2, and 0 + 2 >= 2
            // rejects it.
            if (i + 2 >= raw.size())
                return std::nullopt;
            int high = HexValue(raw[i + 1]);
            int low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, which is 'A'; any byte can come out here, including '/'
            // from "%2F".
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        value.push_back(c);
    }
    // Checked after decoding, so an encoded reserved byte such as "%2F" still fails; '+' is kept
    // as '+' and fails too.
    if (!IsPlainIdentifier(value))
        return std::nullopt;
    return value;
}

/// The raw value of the first key of keys that the query holds; a key given twice with
/// different values makes the address ambiguous, and it is not read.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key, bool& ambiguous)
{
    // Every pair is scanned so that a repeat later in the query is seen; keys are compared exactly
    // and undecoded, and ambiguous is only ever set, never cleared.
    std::optional<std::string_view> found;
    while (!query.empty()) {
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        // With no '&' left this pair is the last; empty pairs from "&&" have no '=' and are
        // skipped.
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != key)
            continue;
        std::string_view value = pair.substr(equals + 1);
        // "uid=a&uid=b" is ambiguous, while "uid=a&uid=a" is not.
        if (found && *found != value)
            ambiguous = true;
        found = value;
    }
    return found;
}

/// The identifier under one of keys, looking in the query and then in the part after "#";
/// empty when none is there or it does not pass.
std::string FindIdentifier(std::string_view query, std::string_view fragment, const auto& keys)
{
    // "#/play?s=x" is read after its '?', while "#uid=x" has no '?' and is read whole.
    std::size_t fragmentQuery = fragment.find('?');
    std::string_view fragmentParameters
        = fragmentQuery == std::string_view::npos ? fragment : fragment.substr(fragmentQuery + 1);
    // The part after "#" is read only when the query holds none of the keys.
    for (std::string_view where : { query, fragmentParameters }) {
        for (std::string_view key : keys) {
            bool ambiguous = false;
            std::optional<std::string_view> raw = QueryValue(where, key, ambiguous);
            if (!raw)
                continue;
            // A repeated key with different values ends the search: the fragment is not consulted.
            if (ambiguous)
                return {};
            std::optional<std::string> value = IdentifierValue(*raw);
            // A present key with a failing value gives empty instead of falling back to later keys
            // or the fragment.
            return value ? *value : std::string();
        }
    }
    return {};
}

bool IsAddressLiteral(std::string_view host)
{
    // A leading '[' marks an IPv6 literal; only digits and dots are taken as IPv4.
    return !host.empty() && (host.front() == '[' || std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isdigit(c) || c == '.';
    }));
}

/// The service host without its port, in lower case.
std::string HostName(std::string_view host)
{
    // The brackets are kept whole so that the colons of an IPv6 literal are not read as a port:
    // "[::1]:8080" gives "[::1]", "Example.COM:8080" gives "example.com".
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        return Lower(host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
    }
    return Lower(host.substr(0, host.find(':')));
}

/// The last two labels of a host name, or the name itself when it has fewer.
std::string_view LastTwoLabels(std::string_view name)
{
    std::size_t last = name.rfind('.');
    if (last == std::string_view::npos || last == 0)
        return name;
    std::size_t before = name.rfind('.', last - 1);
    return before == std::string_view::npos ? name : name.substr(before + 1);
}

bool IsServiceHost(std::string_view host, std::string_view serviceHost)
{
    std::string candidate = Lower(host);
    std::string service = HostName(serviceHost);
    if (candidate.empty() || service.empty())
        return false;
    if (candidate == service)
        return true;
    if (IsAddressLiteral(candidate) || IsAddressLiteral(service))
        return false;
    std::string_view domain = LastTwoLabels(service);
    // A dotless service host such as "localhost" matches only itself.
    if (domain.find('.') == std::string_view::npos)
        return false;
    // With domain "example.com", "share.example.com" passes because a '.' precedes the suffix,
    // while "badexample.com" fails.
    return candidate == domain
        || (candidate.size() > domain.size() && candidate.ends_with(domain)
            && candidate[candidate.size() - domain.size() - 1] == '.');
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

/// One part of a parsed address, as libcurl gives it (still percent-encoded); empty when the
/// address has none.
std::string UrlPart(CURLU* url, CURLUPart part)
{
    char* raw = nullptr;
    // Flag 0 leaves the part percent-encoded, and an absent part reports an error code, which
    // gives empty.
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr)
        return {};
    // Ownership passes to owned, which frees the libcurl copy once the std::string below has been
    // built.
    std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

} // namespace

bool IsPlainIdentifier(std::string_view text)
{
    return !text.empty() && text.size() <= MaxValueBytes
        && std::all_of(text.begin(), text.end(), [](char c) { return IsUnreserved(static_cast<unsigned char>(c)); });
}

ShareAddress ReadShareAddress(std::string_view text, std::string_view serviceHost)
{
    std::string_view address = Trimmed(text);
    if (address.empty() || address.size() > 4096)
        return {};
    // Spaces, control bytes and DEL anywhere reject the text; bytes from 0x80 up are left for
    // libcurl.
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; }))
        return {};
    std::string full;
    if (StartsWithNoCase(address, "https://") || StartsWithNoCase(address, "http://")) {
        full = address;
    } else if (address.find("://") == std::string_view::npos && address.find_first_of("/?#") != std::string_view::npos
        && address.find_first_of("/?#") > 0) {
        // What a browser shows in its address bar often leaves the scheme out.
        full = "https://" + std::string(address);
    } else {
        // Other schemes, and text without '/', '?' or '#' after its first byte, end here; a bare
        // UID such as "abc123" therefore stays NotAnAddress.
        return {};
    }

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // curl_url may return null, and text libcurl cannot parse is rejected.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, full.c_str(), 0) != CURLUE_OK)
        return {};
    std::string host = UrlPart(url.get(), CURLUPART_HOST);
    if (!IsServiceHost(host, serviceHost))
        return {};
    // The path is lowered so "/Play" counts; the query and fragment keep their case because the
    // keys are matched exactly.
    std::string path = Lower(UrlPart(url.get(), CURLUPART_PATH));
    std::string query = UrlPart(url.get(), CURLUPART_QUERY);
    std::string fragment = UrlPart(url.get(), CURLUPART_FRAGMENT);

    ShareAddress result;
    // The UID is read on every page, so a play page keeps its publisher's UID.
    result.uid = FindIdentifier(query, fragment, UidKeys);
    // "/m/play/" counts, while "/player" does not.
    bool playPage = path == "/play" || path.ends_with("/play") || path.ends_with("/play/");
    if (playPage) {
        result.shareId = FindIdentifier(query, fragment, SongKeys);
        if (!result.shareId.empty()) {
            result.kind = ShareAddress::Kind::PlayPage;
            return result;
        }
    }
    // A play page without a valid song id still counts as a homepage when it names a UID.
    if (!result.uid.empty()) {
        result.kind = ShareAddress::Kind::Homepage;
        return result;
    }
    return {};
}

std::string UidOfTyped(std::string_view text, std::string_view serviceHost)
{
    ShareAddress address = ReadShareAddress(text, serviceHost);
    // A play page with no UID also leaves the text as typed.
    if (address.uid.empty())
        return std::string(text);
    return address.uid;
}

} // namespace service
