#include "service/play_page.h"

#include "http/winhttp_fetch.h"
#include "service/homepage.h"

namespace service {

text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const std::atomic<bool>* cancel)
{
    http::WinHttpFetchRequest request;
    request.url = PlayPageUrl(host, shareId);
    request.cancel = cancel;
    request.maxBodyBytes = MaxAnswerBytes;
    http::WinHttpFetchResult result;
    const text::Text page = http::WinHttpFetch(request, &result);
    // An oversized page is a failed request, not the first 32 MiB of one.
    if (result.error.abort == http::TransportAbort::BodyTooLarge)
        return {};
    matcher.Search(StreamAddressPattern, page);
    const text::Text match = matcher.GetMatchText(1);
    if (match.size() <= StreamMarkerBytes + 1)
        return {};
    return match.substr(StreamMarkerBytes, match.size() - StreamMarkerBytes - 1);
}

} // namespace service
