// SPDX-License-Identifier: MIT
#include "service/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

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

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::chrono::milliseconds Capped(std::chrono::milliseconds pause)
{
    return std::clamp<std::chrono::milliseconds>(pause, std::chrono::milliseconds(0), MaxRetryAfter);
}

std::optional<std::chrono::milliseconds> SecondsValue(std::string_view value)
{
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number too long for the type is far above the limit anyway.
    if (error == std::errc::result_out_of_range)
        return MaxRetryAfter;
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return Capped(std::chrono::seconds(std::min<long long>(seconds, MaxRetryAfter.count())));
}

std::optional<std::chrono::milliseconds> DateValue(std::string_view value, std::chrono::system_clock::time_point now)
{
    // libcurl's date reader is lenient: it makes a time of almost any text with a digit in it.
    // Every date form HTTP allows begins with the day's name, so only such a value goes to it.
    if (!IsLetter(value.front()))
        return std::nullopt;
    const std::string date(value);
    const time_t at = curl_getdate(date.c_str(), nullptr);
    if (at == -1)
        return std::nullopt;
    // Compared in whole seconds before it becomes a clock time: the clock counts nanoseconds,
    // which hold only some 292 years either side of 1970, and a date may be any year.
    const time_t nowAt = std::chrono::system_clock::to_time_t(now);
    if (at >= nowAt && at - nowAt >= MaxRetryAfter.count())
        return MaxRetryAfter;
    if (at < nowAt - 1)
        return std::chrono::milliseconds(0);
    const auto until = std::chrono::system_clock::from_time_t(at) - now;
    return Capped(std::chrono::ceil<std::chrono::milliseconds>(until));
}

std::optional<std::chrono::milliseconds> RetryAfterValue(
    std::string_view value, std::chrono::system_clock::time_point now)
{
    value = Trim(value);
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), IsDigit))
        return SecondsValue(value);
    return DateValue(value, now);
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

RetryPolicy WithTurn(const RetryPolicy& policy, RetryTurn& turn)
{
    RetryPolicy ordered = policy;
    ordered.turn = &turn;
    return ordered;
}

RetryBudget::RetryBudget(int limit)
    : hold_(ownHold_)
    , limit_(limit)
{
}

RetryBudget::RetryBudget(RetryBudget& runFirstKind, int limit)
    : hold_(runFirstKind.hold_)
    , limit_(limit)
{
}

bool RetryBudget::Spent() const
{
    const std::lock_guard lock(mutex_);
    return exhaustedInARow_ >= limit_;
}

bool RetryBudget::Busy() const
{
    const std::lock_guard lock(hold_.mutex);
    return hold_.busy;
}

void RetryBudget::NoteTry(bool tooManyRequests)
{
    bool turnedAway = false;
    {
        const std::lock_guard lock(mutex_);
        busyInARow_ = tooManyRequests ? busyInARow_ + 1 : 0;
        turnedAway = busyInARow_ >= BusyAnswersBeforeGivingUp;
    }
    if (!turnedAway)
        return;
    {
        const std::lock_guard lock(hold_.mutex);
        hold_.busy = true;
    }
    // Requests held by a pause look again, and find the run over.
    hold_.changed.notify_all();
}

void RetryBudget::Note(RequestEnd end)
{
    const std::lock_guard lock(mutex_);
    if (end == RequestEnd::Exhausted)
        exhaustedInARow_ += exhaustedInARow_ < limit_ ? 1 : 0;
    else if (end == RequestEnd::Answered)
        exhaustedInARow_ = 0;
}

RetryTurn RetryBudget::TakeTurn()
{
    const std::lock_guard lock(mutex_);
    return RetryTurn(this, turnsTaken_++);
}

void RetryBudget::EndTurn(std::uint64_t turn, RequestEnd end)
{
    {
        const std::lock_guard lock(mutex_);
        endedEarly_[turn] = end;
        for (auto next = endedEarly_.find(turnsEnded_); next != endedEarly_.end();
             next = endedEarly_.find(turnsEnded_)) {
            if (next->second == RequestEnd::Exhausted)
                exhaustedInARow_ += exhaustedInARow_ < limit_ ? 1 : 0;
            else if (next->second == RequestEnd::Answered)
                exhaustedInARow_ = 0;
            endedEarly_.erase(next);
            ++turnsEnded_;
        }
    }
    changed_.notify_all();
}

bool RetryBudget::WaitWhile(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
    const std::function<bool()>& blocked, const std::atomic<bool>* cancel)
{
    // The cancel flag is an atomic that nobody signals, so the wait looks at it in slices.
    while (blocked()) {
        if (cancel != nullptr && cancel->load())
            return false;
        changed.wait_for(lock, CancelCheckInterval);
    }
    return cancel == nullptr || !cancel->load();
}

bool RetryBudget::WaitForEarlierTurns(std::uint64_t turn, const std::atomic<bool>* cancel)
{
    std::unique_lock lock(mutex_);
    return WaitWhile(
        lock, changed_, [&] { return turnsEnded_ < turn; }, cancel);
}

std::optional<bool> RetryBudget::SpentBeforeTurn(std::uint64_t turn, const std::atomic<bool>* cancel)
{
    std::unique_lock lock(mutex_);
    // Each earlier turn still open adds at most one exhausted request; while even all of them
    // together would leave the budget unspent, the answer is known already.
    const auto unknown = [&] {
        return turnsEnded_ < turn && exhaustedInARow_ + static_cast<std::int64_t>(turn - turnsEnded_) >= limit_;
    };
    if (!WaitWhile(lock, changed_, unknown, cancel))
        return std::nullopt;
    return exhaustedInARow_ >= limit_;
}

bool RetryBudget::WaitWhilePaused(const std::atomic<bool>* cancel)
{
    std::unique_lock lock(hold_.mutex);
    return WaitWhile(
        lock, hold_.changed, [&] { return hold_.pausing > 0 && !hold_.busy; }, cancel);
}

bool RetryBudget::Pause(const RetryWait& wait, std::chrono::milliseconds pause, const std::atomic<bool>* cancel)
{
    {
        const std::lock_guard lock(hold_.mutex);
        ++hold_.pausing;
    }
    const bool waited = wait ? wait(pause, cancel) : PauseUnlessCancelled(pause, cancel);
    {
        const std::lock_guard lock(hold_.mutex);
        --hold_.pausing;
    }
    hold_.changed.notify_all();
    return waited;
}

RetryTurn::~RetryTurn()
{
    End(RequestEnd::Unnoted);
}

RetryTurn::RetryTurn(RetryTurn&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr))
    , number_(other.number_)
{
}

RetryTurn& RetryTurn::operator=(RetryTurn&& other) noexcept
{
    if (this != &other) {
        End(RequestEnd::Unnoted);
        budget_ = std::exchange(other.budget_, nullptr);
        number_ = other.number_;
    }
    return *this;
}

bool RetryTurn::WaitForEarlier(const std::atomic<bool>* cancel) const
{
    return budget_ == nullptr || budget_->WaitForEarlierTurns(number_, cancel);
}

std::optional<bool> RetryTurn::BudgetSpent(const std::atomic<bool>* cancel) const
{
    if (budget_ == nullptr)
        return false;
    return budget_->SpentBeforeTurn(number_, cancel);
}

void RetryTurn::End(RequestEnd end)
{
    if (budget_ != nullptr)
        std::exchange(budget_, nullptr)->EndTurn(number_, end);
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

bool IsTooManyRequests(long status)
{
    return status == TooManyRequests;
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
    return RetryAfterPause(headers, std::chrono::system_clock::now());
}

std::optional<std::chrono::milliseconds> RetryAfterPause(
    std::string_view headers, std::chrono::system_clock::time_point now)
{
    while (!headers.empty()) {
        const std::size_t end = headers.find(LineBreak);
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + LineBreak.size());
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && NameEquals(Trim(line.substr(0, colon)), RetryAfterName))
            return RetryAfterValue(line.substr(colon + 1), now);
    }
    return std::nullopt;
}

int RunWithRetries(
    const RetryPolicy& policy, const std::atomic<bool>* cancel, const std::function<TryOutcome()>& attempt)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    RetryBudget* const budget = policy.budget;
    RetryTurn* const turn = budget != nullptr ? policy.turn : nullptr;
    const auto end = [&](RequestEnd how) {
        if (turn != nullptr)
            turn->End(how);
        else if (budget != nullptr && how == RequestEnd::Exhausted)
            budget->NoteExhausted();
        else if (budget != nullptr && how == RequestEnd::Answered)
            budget->NoteAnswered();
    };
    // Whether the run lets a try begin now: not while another request pauses, not once the
    // service turns the run away.
    const auto mayBegin = [&] { return budget == nullptr || (budget->WaitWhilePaused(cancel) && !budget->Busy()); };
    const auto pauseFor = [&](std::chrono::milliseconds pause) {
        return budget != nullptr ? budget->Pause(policy.wait, pause, cancel)
            : policy.wait        ? policy.wait(pause, cancel)
                                 : PauseUnlessCancelled(pause, cancel);
    };
    if (!mayBegin()) {
        end(RequestEnd::Unnoted);
        return 0;
    }
    // Without turns the budget is read before the first try, as it stands after every earlier
    // request of the run; with turns only once a further try is in question and the earlier
    // turns can no longer change it, which gives the same answer.
    bool budgetRead = turn == nullptr;
    std::size_t further = budget != nullptr && turn == nullptr && budget->Spent() ? 0 : policy.pauses.size();
    int tries = 0;
    // Further tries used up by tries that brought nothing; one that progressed uses none.
    std::size_t used = 0;
    for (std::size_t pauseIndex = 0;; ++pauseIndex) {
        const TryOutcome outcome = attempt();
        ++tries;
        if (budget != nullptr)
            budget->NoteTry(outcome.tooManyRequests);
        if (cancelled()) {
            end(RequestEnd::Unnoted);
            return tries;
        }
        if (outcome.transient && !budgetRead) {
            const std::optional<bool> spent = turn->BudgetSpent(cancel);
            if (!spent) {
                end(RequestEnd::Unnoted);
                return tries;
            }
            further = *spent ? 0 : policy.pauses.size();
            budgetRead = true;
        }
        // The budget may have been spent, or the run turned away, while this request was in
        // flight: no further try then either.
        const bool another = outcome.transient && (outcome.progressed ? further > 0 : used < further)
            && (budget == nullptr || (!budget->Spent() && !budget->Busy()));
        if (!another) {
            // The pause a "too many requests" answer asked for is kept without a further try
            // too: the run's next requests wait it out rather than meeting the same refusal at
            // once. BusyAnswersBeforeGivingUp bounds how often; a 503's pause is not kept, as
            // nothing would bound a run of single tries each waiting one out.
            if (outcome.tooManyRequests && outcome.retryAfter && budget != nullptr && !budget->Busy()
                && !pauseFor(*outcome.retryAfter)) {
                end(RequestEnd::Unnoted);
                return tries;
            }
            end(outcome.transient ? RequestEnd::Exhausted : RequestEnd::Answered);
            return tries;
        }
        if (!outcome.progressed)
            ++used;
        const std::chrono::milliseconds pause = outcome.progressed
            ? policy.pauses.front()
            : policy.pauses[std::min(pauseIndex, policy.pauses.size() - 1)];
        if (!pauseFor(outcome.retryAfter.value_or(pause)) || !mayBegin()) {
            end(RequestEnd::Unnoted);
            return tries;
        }
    }
}

} // namespace service
