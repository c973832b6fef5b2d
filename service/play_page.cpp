// SPDX-License-Identifier: MIT
#include "service/play_page.h"

#include "http/winhttp_fetch.h"
#include "service/homepage.h"

namespace service {

text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const std::atomic<bool>* cancel)
{
    return ExtractStreamAddress(matcher, host, shareId, AnswerFetchOptions { .cancel = cancel });
}

text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const AnswerFetchOptions& options)
{
    text::Text page;
    return ExtractStreamAddress(matcher, host, shareId, options, page);
}

text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const AnswerFetchOptions& options, text::Text& page)
{
    http::WinHttpFetchRequest request;
    request.url = PlayPageUrl(host, shareId);
    request.cancel = options.cancel;
    request.maxBodyBytes = MaxAnswerBytes;
    request.timeoutSeconds = options.timeoutSeconds;
    page.clear();
    http::WinHttpFetchResult result;
    // Without a retry policy the loop makes a single try; each try starts from an empty result, so
    // the end report and the search below see only the last try's status, error and page.
    const int tries = RunWithRetries(options.retries != nullptr ? *options.retries : NoRetries(), options.cancel, [&] {
        result = {};
        page = http::WinHttpFetch(request, &result);
        // A page cut off mid-body still has its status line: the read failure decides.
        const bool transient = result.error.ok() ? IsTransientStatus(StatusOfHeaderBlock(result.responseHeaders))
                                                 : IsTransientError(result.error);
        // A 429 is flagged on its own, apart from the transient verdict, so a run's budget can
        // count refusals in a row.
        return TryOutcome { transient, RetryAfterPause(result.responseHeaders),
            IsTooManyRequests(StatusOfHeaderBlock(result.responseHeaders)) };
    });
    if (options.end != nullptr)
        *options.end = { .status = static_cast<int>(StatusOfHeaderBlock(result.responseHeaders)),
            .error = result.error,
            .tries = tries };
    // An oversized page is a failed request, not the first 32 MiB of one.
    if (result.error.abort == http::TransportAbort::BodyTooLarge) {
        // Clearing here also makes the page-returning overload hand back nothing for an oversized
        // body.
        page.clear();
        return {};
    }
    matcher.Search(StreamAddressPattern, page);
    const text::Text match = matcher.GetMatchText(1);
    // A match of at most StreamMarkerBytes + 1 bytes leaves nothing to cut. Otherwise the first 10
    // bytes and the last byte are dropped: a 30-byte match gives 19 bytes starting at offset 10.
    if (match.size() <= StreamMarkerBytes + 1)
        return {};
    return match.substr(StreamMarkerBytes, match.size() - StreamMarkerBytes - 1);
}

} // namespace service
