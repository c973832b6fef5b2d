// SPDX-License-Identifier: MIT
// The decoding every homepage answer goes through, the cut of its wrapper, and the encoding of
// the values (a UID typed by the user, a share id from an answer) put into request addresses.

#include "http/http_clients.h"
#include "service/homepage.h"
#include "tests/fuzz/fuzz_input.h"
#include "text/byte_set.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {
namespace {

constexpr char SampleHost[] = "songs.example.test";

bool IsUnreservedOrEscape(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || c == '-'
        || c == '.' || c == '_' || c == '~' || c == '%';
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::string_view input = AsText(data, size);

    const text::Text decoded = service::DecodeUrlForm(input);
    Require(decoded.size() <= input.size(), "decoding never lengthens the answer");
    Require(decoded.find('\0') == text::Text::npos, "the decoded answer ends at its first zero byte");

    const text::Text inner = service::StripAnswerWrapper(decoded);
    const std::size_t wrapper = service::AnswerPrefixBytes + service::AnswerSuffixBytes;
    if (decoded.size() <= wrapper)
        Require(inner.empty(), "an answer no longer than its wrapper holds nothing");
    else
        Require(inner == decoded.substr(service::AnswerPrefixBytes, decoded.size() - wrapper),
            "the wrapper is cut by position");

    const text::Text encoded = service::PercentEncode(input);
    for (const char c : encoded)
        Require(IsUnreservedOrEscape(c), "an encoded value holds only unreserved bytes and escapes");
    Require(service::DecodeUrlForm(encoded) == text::MakeText(input), "decoding undoes the encoding");

    // Whatever a share id or UID holds, the request goes to the configured host.
    Require(http::UrlHost(service::PlayPageUrl(SampleHost, input)) == SampleHost, "a share id cannot change the host");
    Require(http::UrlHost(service::HomepageUrl(SampleHost, input, 1)) == SampleHost, "a UID cannot change the host");
    return 0;
}
