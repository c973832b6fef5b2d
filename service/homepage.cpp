// SPDX-License-Identifier: MIT
#include "service/homepage.h"

#include "http/http_clients.h"

#include <cctype>
#include <string>

namespace service {
namespace {

// Value of one hexadecimal digit in either case; -1 for any other byte, which is what stops the
// digit loop in ScanEscape.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Reads up to the two bytes after a "%" the way sscanf("%x") would: leading blanks and one
/// sign are taken, then hexadecimal digits up to the first other byte. Gives the value's low
/// byte, or -1 when no digit was read.
int ScanEscape(std::string_view field)
{
    std::size_t i = 0;
    // The field is at most two bytes and may be shorter at the end of the input; blanks use up
    // part of it, so "% 7" reads as 7 and "%  " as no digit.
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // "0x" is a prefix to sscanf's %x, but with only two bytes it can never be followed by a
    // digit inside the field, so "0x" reads as the number 0.
    unsigned value = 0;
    bool any = false;
    for (; i < field.size(); ++i) {
        const int digit = HexDigit(field[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
        any = true;
    }
    if (!any)
        return -1;
    // Unsigned wrap-around gives the two's-complement value, so "-1" becomes 0xFFFFFFFF and "-A"
    // becomes 0xFFFFFFF6.
    if (negative)
        value = 0u - value;
    // Two unsigned digits never exceed 0xFF, so the mask only matters after a minus sign: "-1"
    // gives 255 and "-A" gives 246.
    return static_cast<int>(value & 0xFF);
}

} // namespace

text::Text DecodeUrlForm(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    std::size_t i = 0;
    while (i < input.size()) {
        const char c = input[i];
        if (c == '%') {
            // When "%" is the last byte, substr at the end position yields an empty field, so the
            // "%" is kept as written. Three bytes are always consumed once a digit is read, so in
            // "%4G" the G is dropped.
            const int value = ScanEscape(input.substr(i + 1, 2));
            if (value >= 0) {
                out.push_back(static_cast<char>(value));
                i += 3;
            } else {
                out.push_back('%');
                i += 1;
            }
        } else if (c == '+') {
            out.push_back(' ');
            ++i;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return text::MakeText(out);
}

text::Text PercentEncode(std::string_view value)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    // Reserves the worst case, in which every byte becomes three.
    out.reserve(value.size() * 3);
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is cast to unsigned char so that bytes above 0x7F, such as a GBK lead byte
        // 0xB0, are valid input to isalnum; in the default C locale they are encoded as "%B0".
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High nibble first, then low: "&" (0x26) becomes "%26".
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 0x0F]);
        }
    }
    return out;
}

text::Text HomepageUrl(std::string_view host, std::string_view uid, std::int32_t page)
{
    // page goes into start exactly as given, not multiplied by SongsPerPage; only uid is encoded,
    // and host is inserted as it stands.
    return "https://" + std::string(host) + "/cgi/fcgi-bin/kg_ugc_get_homepage?type=get_uinfo&start="
        + std::to_string(page) + "&num=" + std::to_string(SongsPerPage) + "&share_uid=" + PercentEncode(uid);
}

text::Text PlayPageUrl(std::string_view host, std::string_view shareId)
{
    return "https://" + std::string(host) + "/play?s=" + PercentEncode(shareId);
}

text::Text StripAnswerWrapper(const text::Text& decoded)
{
    // 18 + 1 = 19, so a 19-byte answer gives empty and a 20-byte answer gives its single byte at
    // offset 18.
    if (decoded.size() <= AnswerPrefixBytes + AnswerSuffixBytes)
        return {};
    return decoded.substr(AnswerPrefixBytes, decoded.size() - AnswerPrefixBytes - AnswerSuffixBytes);
}

} // namespace service

namespace service {

text::Text FetchHomepagePage(
    std::string_view host, std::string_view uid, std::int32_t page, const std::atomic<bool>* cancel)
{
    // Only cancel is set, so this is a single try with the client's default timeouts, no overall
    // limit and no AnswerEnd report.
    return FetchHomepagePage(host, uid, page, AnswerFetchOptions { .cancel = cancel });
}

text::Text FetchHomepagePage(
    std::string_view host, std::string_view uid, std::int32_t page, const AnswerFetchOptions& options)
{
    http::ObjectFetchRequest request;
    request.url = HomepageUrl(host, uid, page);
    request.method = http::MethodGet;
    request.cancel = options.cancel;
    request.maxBodyBytes = MaxAnswerBytes;
    request.timeoutSeconds = options.timeoutSeconds;
    text::ByteSet body;
    // A copy, so wrapping its wait below leaves the caller's policy unchanged.
    RetryPolicy policy = options.retries != nullptr ? *options.retries : NoRetries();
    using Clock = std::chrono::steady_clock;
    const bool limited = options.totalTimeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + options.totalTimeout;
    // The deadline is fixed once before the first try. Rounding up makes a sub-millisecond
    // remainder count as 1 ms rather than 0.
    const auto remaining = [&] { return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()); };
    if (limited) {
        // A pause that would end past the deadline is not waited: the request has failed.
        policy.wait
            = [&remaining, wait = policy.wait](std::chrono::milliseconds pause, const std::atomic<bool>* cancel) {
                  // With 500 ms left, a 500 ms pause is refused and the retries end. The caller's
                  // wait is captured by value, so the wrapper never calls itself.
                  if (pause >= remaining())
                      return false;
                  return wait ? wait(pause, cancel) : PauseUnlessCancelled(pause, cancel);
              };
    }
    AnswerEnd end;
    end.tries = RunWithRetries(policy, options.cancel, [&] {
        http::ObjectFetchResult result;
        if (limited) {
            if (remaining().count() <= 0) {
                // Clearing the body keeps an earlier try's body from being returned for a request
                // that timed out.
                body.clear();
                end.status = 0;
                end.error = { .code = CURLE_OPERATION_TIMEDOUT, .message = {} };
                return TryOutcome {};
            }
            // Each try may use only the time still left.
            request.totalTimeout = remaining();
        }
        body = http::ObjectFetch(request, &result);
        end.status = result.status;
        end.error = result.error;
        // The status decides whether a failure is transient only when the transport succeeded;
        // otherwise the transport error does.
        const bool transient = result.error.ok() ? IsTransientStatus(result.status) : IsTransientError(result.error);
        return TryOutcome { transient, RetryAfterPause(result.responseHeaders),
            result.error.ok() && IsTooManyRequests(result.status) };
    });
    if (options.end != nullptr)
        *options.end = std::move(end);
    // Uses the body of the last try, or an empty text when no try ran or it was cleared.
    return StripAnswerWrapper(DecodeUrlForm(text::ByteSetToText(body)));
}

} // namespace service
