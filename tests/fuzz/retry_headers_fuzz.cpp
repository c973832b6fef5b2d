// SPDX-License-Identifier: MIT
// The readers of a server's answer head that decide whether and when a request is tried again:
// StatusOfHeaderBlock (the status line) and RetryAfterPause (a Retry-After line).

#include "service/retry.h"
#include "tests/fuzz/fuzz_input.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {
namespace {

bool ContainsIgnoringCase(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        bool same = true;
        for (std::size_t k = 0; k < part.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(text[at + k])) == part[k];
        if (same)
            return true;
    }
    return false;
}

void CheckStatus(std::string_view block)
{
    const long status = service::StatusOfHeaderBlock(block);
    if (status == 0)
        return;
    Require(block.starts_with("HTTP/"), "a status comes from a block that begins with HTTP/");
    // The code is the three characters after "HTTP/x.y ", read whole as one number.
    Require(block.size() >= 12, "a status comes from a whole status line");
    const std::string_view digits = block.substr(9, 3);
    // The promise is on the number the three characters spell, not on its spelling: "010" is
    // status 10 (and "-12" is -12, which no caller takes for a success or a retry).
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    Require(error == std::errc() && end == digits.data() + digits.size() && value == status,
        "the status is the three characters of the status line, read whole");
}

void CheckPause(std::string_view headers)
{
    const std::optional<std::chrono::milliseconds> pause = service::RetryAfterPause(headers);
    if (!pause)
        return;
    Require(pause->count() >= 0, "a Retry-After pause is never negative");
    Require(*pause <= service::MaxRetryAfter, "a Retry-After pause never exceeds the cap");
    Require(pause->count() % 1000 == 0, "a Retry-After pause is whole seconds");
    Require(ContainsIgnoringCase(headers, "retry-after"), "a pause comes from a Retry-After line");
    // A status line in front changes nothing: the headers are read line by line.
    const std::string withStatus = "HTTP/1.1 503 Service Unavailable\r\n" + std::string(headers);
    Require(service::RetryAfterPause(withStatus) == pause, "a leading status line changes no pause");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::string_view input = AsText(data, size);
    CheckStatus(input);
    CheckPause(input);
    // Without a pause the status-line copy must not find one either.
    if (!service::RetryAfterPause(input))
        Require(!service::RetryAfterPause("HTTP/1.1 429 Too Many\r\n" + std::string(input)),
            "a leading status line makes no pause");
    return 0;
}
