// SPDX-License-Identifier: MIT
// The address helpers over addresses from the service (the avatar address of a homepage
// answer, redirect targets): UrlHost, UrlPort and UrlPath.

#include "http/http_clients.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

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
    Require(http::UrlPort(url) >= 0, "a port is never negative");
    const text::Text path = http::UrlPath(url);
    Require(!path.empty() && path.front() == '/', "a path starts with a slash");
    return 0;
}
