// SPDX-License-Identifier: MIT
#pragma once

#include "service/retry.h"
#include "text/byte_set.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace service {

/// Songs on one page of a user's homepage data.
inline constexpr int SongsPerPage = 10;

/// Bytes the service puts around the JSON object of a homepage answer, removed by position.
inline constexpr std::size_t AnswerPrefixBytes = 18;
inline constexpr std::size_t AnswerSuffixBytes = 1;

/// Undoes the form encoding of a homepage answer: "%XX" as the C library's "%x" reads it,
/// "+" as a blank, every other byte unchanged. The result ends at the first zero byte.
text::Text DecodeUrlForm(std::string_view input);

/// Percent-encodes every byte outside the URL's unreserved characters, so that a value with
/// "&", "#" or blanks cannot change the meaning of the query it is put into.
text::Text PercentEncode(std::string_view value);

/// The homepage data address of one page of one user.
text::Text HomepageUrl(std::string_view host, std::string_view uid, std::int32_t page);

/// The play page address of one song.
text::Text PlayPageUrl(std::string_view host, std::string_view shareId);

/// The JSON text inside a decoded answer: the answer without its first 18 and last byte;
/// empty when the answer is 19 bytes or shorter.
text::Text StripAnswerWrapper(const text::Text& decoded);

/// The largest homepage answer or play page taken in; a larger one counts as a failed request
/// rather than growing memory on a hostile server's say-so.
inline constexpr std::size_t MaxAnswerBytes = 32 * 1024 * 1024;

/// Fetches one page of a user's homepage data and gives its JSON text: the answer's body up to
/// its first zero byte, form-decoded, without its wrapper. Empty when the request failed. An
/// HTTP error status is not told apart: whatever body came with it is used. cancel, when set
/// and true, aborts the request.
text::Text FetchHomepagePage(
    std::string_view host, std::string_view uid, std::int32_t page, const std::atomic<bool>* cancel = nullptr);

/// How a request for one of the service's answers ended after its last try, for a caller that
/// tells "no answer" apart from "an answer that names nothing".
struct AnswerEnd {
    /// The last answer's HTTP status; 0 when none came.
    int status = 0;
    http::TransportError error;
    /// Tries made (0 when cancelled before the first).
    int tries = 0;
};

/// How a request for one of the service's answers (a homepage page, a play page) is made,
/// beyond what the request itself fixes.
struct AnswerFetchOptions {
    /// When set and true, aborts the request and any pause before a further try.
    const std::atomic<bool>* cancel = nullptr;
    /// Tries again after a transient failure; null: a single try.
    const RetryPolicy* retries = nullptr;
    /// Seconds to connect and the longest wait without a byte; below 1: the client's default.
    int timeoutSeconds = 0;
    /// The whole request, its tries and the pauses between them, ends as a failed one after
    /// this long; 0: no limit.
    std::chrono::milliseconds totalTimeout { 0 };
    /// When set, receives how the request ended.
    AnswerEnd* end = nullptr;
};

/// FetchHomepagePage with options: after the last try, whatever body came with the last answer
/// is used, as with a single try.
text::Text FetchHomepagePage(
    std::string_view host, std::string_view uid, std::int32_t page, const AnswerFetchOptions& options);

} // namespace service
