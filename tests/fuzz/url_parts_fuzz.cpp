// SPDX-License-Identifier: MIT
// The address helpers over addresses from the service (the avatar address of a homepage
// answer, redirect targets): UrlHost, UrlPort and UrlPath.

#include "http/http_clients.h"
#include "tests/fuzz/fuzz_input.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {
namespace {

/// The port a URL's host part names, as a lenient number reading finds it after the last ":":
/// an optional sign, then the digits up to the first other character (none: 0), beyond the
/// range of an int the end of that range, which no transport takes as a port.
long long ExpectedPort(std::string_view hostWithPort, bool secure)
{
    const std::size_t colon = hostWithPort.rfind(':');
    if (colon == std::string_view::npos)
        return secure ? 443 : 80;
    std::string_view digits = hostWithPort.substr(colon + 1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+'))
        digits.remove_prefix(1);
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return negative ? -value : value;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const text::Text url = text::MakeText(AsText(data, size));

    const text::Text host = http::UrlHost(url);
    const text::Text hostWithPort = http::UrlHost(url, true);
    // A "/" right after a GBK lead byte is that character's second byte, as in every search of
    // the program's text; a JSON answer's addresses reach here as valid GBK, where none is.
    Require(http::FindText(hostWithPort, "/") == http::NotFound, "a host holds no slash character");
    Require(std::string_view(hostWithPort).starts_with(host), "the host is the start of host and port");
    // A port keeps its sign ("host:-1" names port -1, which the transport refuses), so only
    // its reading is promised, not its range.
    const bool secure = url.size() >= 5 && (url[0] | 0x20) == 'h' && (url[1] | 0x20) == 't' && (url[2] | 0x20) == 't'
        && (url[3] | 0x20) == 'p' && (url[4] | 0x20) == 's';
    Require(http::UrlPort(url) == ExpectedPort(hostWithPort, secure), "the port is the number after the host's last colon");
    const text::Text path = http::UrlPath(url);
    Require(!path.empty() && path.front() == '/', "a path starts with a slash");
    return 0;
}
