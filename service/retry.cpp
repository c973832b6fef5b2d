#include "service/retry.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace service {
namespace {

constexpr long TooManyRequests = 429;
constexpr long FirstServerError = 500;
constexpr long LastServerError = 599;
constexpr std::string_view LineBreak = "\r\n";
constexpr std::string_view RetryAfterName = "retry-after";
// "HTTP/1.1 " before the three digits of the code.
constexpr std::size_t StatusCodeOffset = 9;
constexpr std::size_t StatusCodeDigits = 3;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool NameEquals(std::string_view name, std::string_view lowerExpected)
{
    return std::equal(name.begin(), name.end(), lowerExpected.begin(), lowerExpected.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

std::optional<std::chrono::milliseconds> SecondsValue(std::string_view value)
{
    value = Trim(value);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number too long for the type is far above the limit anyway.
    if (error != std::errc() || end != value.data() + value.size() || seconds > MaxRetryAfter.count())
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

} // namespace

const RetryPolicy& StandardRetries()
{
    static const RetryPolicy policy;
    return policy;
}

const RetryPolicy& NoRetries()
{
    static const RetryPolicy policy { .pauses = {}, .wait = {}, .budget = nullptr };
    return policy;
}

RetryPolicy WithBudget(const RetryPolicy& policy, RetryBudget& budget)
{
    RetryPolicy counted = policy;
    counted.budget = &budget;
    return counted;
}

bool PauseUnlessCancelled(std::chrono::milliseconds pause, const std::atomic<bool>* cancel)
{
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        if (cancel != nullptr && cancel->load())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, CancelCheckInterval));
    }
}

bool IsTransientError(const http::TransportError& error)
{
    if (error.abort != http::TransportAbort::None)
        return false;
    switch (error.code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

bool IsTransientStatus(long status)
{
    return status == TooManyRequests || (status >= FirstServerError && status <= LastServerError);
}

long StatusOfHeaderBlock(std::string_view headerBlock)
{
    if (!headerBlock.starts_with("HTTP/") || headerBlock.size() < StatusCodeOffset + StatusCodeDigits)
        return 0;
    const std::string_view digits = headerBlock.substr(StatusCodeOffset, StatusCodeDigits);
    long status = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return error == std::errc() && end == digits.data() + digits.size() ? status : 0;
}

std::optional<std::chrono::milliseconds> RetryAfterPause(std::string_view headers)
{
    while (!headers.empty()) {
        const std::size_t end = headers.find(LineBreak);
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + LineBreak.size());
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && NameEquals(Trim(line.substr(0, colon)), RetryAfterName))
            return SecondsValue(line.substr(colon + 1));
    }
    return std::nullopt;
}

int RunWithRetries(
    const RetryPolicy& policy, const std::atomic<bool>* cancel, const std::function<TryOutcome()>& attempt)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    const std::size_t further = policy.budget != nullptr && policy.budget->Spent() ? 0 : policy.pauses.size();
    int tries = 0;
    for (std::size_t pauseIndex = 0;; ++pauseIndex) {
        const TryOutcome outcome = attempt();
        ++tries;
        if (cancelled())
            return tries;
        if (!outcome.transient || pauseIndex >= further) {
            if (policy.budget != nullptr) {
                if (outcome.transient)
                    policy.budget->NoteExhausted();
                else
                    policy.budget->NoteAnswered();
            }
            return tries;
        }
        const std::chrono::milliseconds pause = outcome.retryAfter.value_or(policy.pauses[pauseIndex]);
        const bool waited = policy.wait ? policy.wait(pause, cancel) : PauseUnlessCancelled(pause, cancel);
        if (!waited)
            return tries;
    }
}

} // namespace service
