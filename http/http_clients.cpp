// SPDX-License-Identifier: MIT
#include "http/http_clients.h"

#include <array>
#include <climits>

namespace http {
namespace {

// The order matches the index constants, so MethodGet 0 is "GET" and MethodPost 1 is "POST".
constexpr std::array<const char*, MethodCount> MethodTexts { "GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE",
    "CONNECT" };

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view HttpMarker = "http://";
constexpr std::string_view HttpsMarker = "https://";
constexpr int HttpPort = 80;
constexpr int HttpsPort = 443;

// ASCII letters of single-byte characters only: the second byte of a GBK character stays.
Text LowerAscii(std::string_view text)
{
    Text result(text);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto value = static_cast<unsigned char>(result[i]);
        // A lead byte skips the byte after it, so that byte is never lower-cased even when it
        // looks like an ASCII letter.
        if (value >= 0x81 && value <= 0xFE && i + 1 < result.size()) {
            ++i;
            continue;
        }
        if (value >= 'A' && value <= 'Z')
            result[i] = static_cast<char>(value - 'A' + 'a');
    }
    return result;
}

// The leading decimal number, as a lenient number reading does: an optional sign, then digits;
// none gives 0, and a number too large for an int is capped so that the transport refuses it as
// a port.
int LeadingNumber(std::string_view digits)
{
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+'))
        digits.remove_prefix(1);
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        // The value is checked after each digit, so it never goes past INT_MAX * 10 + 9 and long
        // long cannot overflow. "99999999999" gives INT_MAX.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace

const char* MethodText(int method)
{
    // Any index outside the table falls back to entry 0, "GET".
    return method >= 0 && method < MethodCount ? MethodTexts[static_cast<std::size_t>(method)] : MethodTexts[0];
}

Text Base64Encode(const ByteSet& bytes)
{
    Text result;
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    // Each group of up to three bytes becomes four characters, so size 1 reserves 4.
    result.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // A missing byte counts as zero. For "M" (0x4D) the chunk is 0x4D0000, which gives "T",
        // "Q" and then two "=" from the checks below.
        const std::uint32_t chunk = static_cast<std::uint32_t>(data[i]) << 16
            | (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0u)
            | (i + 2 < size ? static_cast<std::uint32_t>(data[i + 2]) : 0u);
        result.push_back(Base64Alphabet[(chunk >> 18) & 0x3F]);
        result.push_back(Base64Alphabet[(chunk >> 12) & 0x3F]);
        result.push_back(i + 1 < size ? Base64Alphabet[(chunk >> 6) & 0x3F] : '=');
        result.push_back(i + 2 < size ? Base64Alphabet[chunk & 0x3F] : '=');
    }
    return result;
}

Text UrlHost(const Text& url, bool keepPort)
{
    Text lowered = LowerAscii(url);
    if (lowered.empty() || lowered.back() != '/')
        lowered.push_back('/');
    std::string_view marker = HttpsMarker;
    if (!lowered.starts_with(HttpsMarker)) {
        marker = HttpMarker;
        if (!ContainsText(lowered, HttpMarker))
            lowered.insert(0, HttpMarker);
    }
    Text host = TextBetween(lowered, marker, "/");
    if (!keepPort) {
        const std::size_t colon = FindText(host, ":");
        if (colon != NotFound)
            host.resize(colon);
    }
    return host;
}

int UrlPort(const Text& url)
{
    const Text host = UrlHost(url, true);
    // The last ":" of the host is taken, and whatever digits follow it become the port; "host:"
    // gives 0.
    const std::size_t colon = host.rfind(':');
    if (colon != Text::npos)
        return LeadingNumber(std::string_view(host).substr(colon + 1));
    return LowerAscii(url.substr(0, 5)) == "https" ? HttpsPort : HttpPort;
}

Text UrlPath(const Text& url)
{
    const std::size_t hostAt = FindText(url, UrlHost(url), 0, true);
    if (hostAt == NotFound)
        return "/";
    const std::size_t slash = FindText(url, "/", hostAt);
    return slash == NotFound ? Text("/") : url.substr(slash);
}

} // namespace http
