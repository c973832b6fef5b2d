#pragma once

// Trying a request again when it failed for a reason that may pass: the connection was refused
// or reset, nothing moved for too long, or the server said it is overloaded (5xx, 429). A
// request is tried at most once more per pause of its policy; a cancel ends a pause at once.
//
//   service::RetryPolicy policy;                       // 1 s, 2 s, 4 s
//   service::RunWithRetries(policy, &cancel, [&] {
//       answer = Fetch();
//       return service::TryOutcome{ IsTransient(answer), service::RetryAfterPause(answer.headers) };
//   });

#include "http/transport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace service {

/// The pauses before the second, third and fourth try: long enough for a restarting server,
/// short enough that a person still sees the run move.
inline constexpr std::array<std::chrono::milliseconds, 3> StandardRetryPauses { std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000) };

/// The longest Retry-After obeyed; a longer one would let a server hold the run up at will, so
/// the policy's own pause is used instead.
inline constexpr std::chrono::seconds MaxRetryAfter { 30 };

/// How often a pause looks at the cancel flag: a close of the window is felt at once.
inline constexpr std::chrono::milliseconds CancelCheckInterval { 20 };

/// Requests in a row, within one run, that may use up all their tries before the rest of the
/// run tries each request once: three in a row mean the service is down rather than unlucky,
/// and without a limit a service that answers 503 to everything, or never answers, would make
/// a run of 500 songs last hours.
inline constexpr int ExhaustedRequestsBeforeSingleTries = 3;

/// Waits for a pause; false when cancel (which may be null) turned true meanwhile.
using RetryWait = std::function<bool(std::chrono::milliseconds pause, const std::atomic<bool>* cancel)>;

/// What the requests of one run have told so far: how many in a row used up all their tries.
/// Once that reaches the limit, each further request of the run is tried once, until one ends
/// without a passing fault (an answer, even a refusal such as 404). Used by one thread at a
/// time: the run's own.
class RetryBudget {
public:
    explicit RetryBudget(int limit = ExhaustedRequestsBeforeSingleTries)
        : limit_(limit)
    {
    }

    /// Whether further requests are tried once.
    bool Spent() const { return exhaustedInARow_ >= limit_; }
    /// Notes a request that still failed for a passing reason after its last try.
    void NoteExhausted() { exhaustedInARow_ += exhaustedInARow_ < limit_ ? 1 : 0; }
    /// Notes a request that ended without a passing fault.
    void NoteAnswered() { exhaustedInARow_ = 0; }

private:
    int limit_;
    int exhaustedInARow_ = 0;
};

/// How often and after which pauses a request is tried again.
struct RetryPolicy {
    /// One pause per further try; empty: a single try.
    std::vector<std::chrono::milliseconds> pauses { StandardRetryPauses.begin(), StandardRetryPauses.end() };
    /// How a pause is spent; empty: PauseUnlessCancelled. Tests record the pauses here.
    RetryWait wait;
    /// The budget of the run the request belongs to; null: each request on its own.
    RetryBudget* budget = nullptr;
};

/// policy, with its requests counted against budget (which must outlive the copy's use).
RetryPolicy WithBudget(const RetryPolicy& policy, RetryBudget& budget);

/// The program's policy: StandardRetryPauses, really waited.
const RetryPolicy& StandardRetries();

/// A single try, as a request made without a policy.
const RetryPolicy& NoRetries();

/// What one try tells the retry loop.
struct TryOutcome {
    /// The try failed for a reason that may pass.
    bool transient = false;
    /// The pause the server asked for, when it asked for one that is obeyed.
    std::optional<std::chrono::milliseconds> retryAfter;
};

/// Sleeps for pause in slices of CancelCheckInterval; returns false as soon as cancel (which may
/// be null) is true, true when the whole pause passed.
bool PauseUnlessCancelled(std::chrono::milliseconds pause, const std::atomic<bool>* cancel);

/// Whether a transfer failed in a way that may pass: refused, reset, timed out, closed early or
/// with nothing. A cancel, a refused sink (a failed write), a body over its cap, a redirect loop
/// or a bad address never passes by trying again.
bool IsTransientError(const http::TransportError& error);

/// Whether an answer's status says "try later": 429 and every 5xx.
bool IsTransientStatus(long status);

/// The status code of a header block that begins with its status line ("HTTP/1.1 503 ..."); 0
/// when it does not.
long StatusOfHeaderBlock(std::string_view headerBlock);

/// The pause a Retry-After line of headers (lines ending in "\r\n"; a status line may lead) asks
/// for, in its seconds form. nullopt when there is none, it is not a plain number of seconds
/// (the date form included) or it is above MaxRetryAfter.
std::optional<std::chrono::milliseconds> RetryAfterPause(std::string_view headers);

/// Calls attempt, and again after each pause of policy while the try was transient; only once
/// when the policy's budget is spent. Stops without a further try when cancel (which may be
/// null) turns true. Tells the budget how the request ended, unless a cancel ended it. Returns
/// the number of tries.
int RunWithRetries(
    const RetryPolicy& policy, const std::atomic<bool>* cancel, const std::function<TryOutcome()>& attempt);

} // namespace service
