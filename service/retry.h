// SPDX-License-Identifier: MIT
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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace service {

/// The pauses before the second, third and fourth try: long enough for a restarting server,
/// short enough that a person still sees the run move.
inline constexpr std::array<std::chrono::milliseconds, 3> StandardRetryPauses { std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000) };

/// The longest Retry-After obeyed; a longer one is cut to this, so that a server cannot hold
/// the run up at will, while it still gets the longest pause the run gives anyone.
inline constexpr std::chrono::seconds MaxRetryAfter { 30 };

/// How often a pause looks at the cancel flag: a close of the window is felt at once.
inline constexpr std::chrono::milliseconds CancelCheckInterval { 20 };

/// Requests in a row, within one run, that may use up all their tries before the rest of the
/// run tries each request once: three in a row mean the service is down rather than unlucky,
/// and without a limit a service that answers 503 to everything, or never answers, would make
/// a run of 500 songs last hours.
inline constexpr int ExhaustedRequestsBeforeSingleTries = 3;

/// "Too many requests" answers in a row, within one run, after which the run ends early: each
/// of them came after the pause the service asked for (up to MaxRetryAfter), so ten are
/// minutes of being turned away, which is a service refusing this run rather than smoothing a
/// burst; and ten pauses of at most MaxRetryAfter bound what a refusing service costs to five
/// minutes, where a run of 500 songs would otherwise wait out a pause for each of them.
inline constexpr int BusyAnswersBeforeGivingUp = 10;

/// Waits for a pause; false when cancel (which may be null) turned true meanwhile.
using RetryWait = std::function<bool(std::chrono::milliseconds pause, const std::atomic<bool>* cancel)>;

class RetryTurn;

/// How a request of a run ended, as the budget counts it.
enum class RequestEnd {
    /// Cancelled, or never made: the budget is told nothing.
    Unnoted,
    /// Ended without a passing fault (an answer, even a refusal such as 404).
    Answered,
    /// Still failed for a passing reason after its last try.
    Exhausted,
};

/// What the requests of one kind within one run (homepage pages, play pages, audio) have told
/// so far: how many in a row used up all their tries. Once that reaches the limit, each further
/// request of that kind is tried once, and one in flight makes no further try, until one ends
/// without a passing fault (an answer, even a refusal such as 404). Kinds are counted apart, so
/// that answered homepage pages do not give every play page of a dead service all its tries
/// again.
///
/// Shared by every thread of the run. While one request of the run pauses before a further
/// try (its policy's pause, or the Retry-After a server asked for), no request of the run
/// begins: a struggling service gets time from the whole run, not from one request. The pause
/// a 429 answer asked for is kept also when no further try follows (the budget spent, or the
/// request's last try). The
/// budgets of one run's kinds share these pauses; after BusyAnswersBeforeGivingUp "too many
/// requests" answers in a row to one kind, the whole run is Busy and makes no further request.
///
/// A run that has several requests in flight gives each one a turn (TakeTurn, in the order a
/// run of one request at a time would make them): a request then notes its end in turn order
/// and decides on further tries only once the earlier requests can no longer change the
/// answer (every one has ended, or even if all still open used up their tries the budget
/// would not be spent), so the tries a run makes do not depend on which answer came first,
/// while the first requests of a failing service use up their tries side by side rather than
/// one after the other. A run uses turns for all of its requests or for none.
class RetryBudget {
public:
    /// A budget of a run's one kind of request, or its first kind.
    explicit RetryBudget(int limit = ExhaustedRequestsBeforeSingleTries);
    /// A budget for another kind of request of the run that runFirstKind counts; the two share
    /// pauses and the busy count. runFirstKind must outlive this budget.
    RetryBudget(RetryBudget& runFirstKind, int limit = ExhaustedRequestsBeforeSingleTries);
    RetryBudget(const RetryBudget&) = delete;
    RetryBudget& operator=(const RetryBudget&) = delete;

    /// Whether further requests of this kind are tried once.
    bool Spent() const;
    /// Whether the service answered "too many requests" BusyAnswersBeforeGivingUp times in a row
    /// to one kind of the run's requests: the run (every kind) starts no request and no further
    /// try from then on.
    bool Busy() const;
    /// Notes one try's answer for this kind's busy count: tooManyRequests, or anything else
    /// (which starts the count afresh; a run once busy stays busy).
    void NoteTry(bool tooManyRequests);
    /// Notes a request that still failed for a passing reason after its last try.
    void NoteExhausted() { Note(RequestEnd::Exhausted); }
    /// Notes a request that ended without a passing fault.
    void NoteAnswered() { Note(RequestEnd::Answered); }

    /// The next turn, for the next request in the run's order. Every turn must end (its
    /// destructor ends it unnoted), or later turns wait for it until cancelled.
    RetryTurn TakeTurn();

    /// Waits while a request of the run (of any kind) pauses; false when cancel (which may be
    /// null) turned true meanwhile.
    bool WaitWhilePaused(const std::atomic<bool>* cancel);

    /// Spends a pause of one request (through wait, or PauseUnlessCancelled when empty) with
    /// the run's new requests held meanwhile; what the wait returned.
    bool Pause(const RetryWait& wait, std::chrono::milliseconds pause, const std::atomic<bool>* cancel);

private:
    friend class RetryTurn;

    void Note(RequestEnd end);
    /// Applies end as turn's, after every earlier turn's.
    void EndTurn(std::uint64_t turn, RequestEnd end);
    bool WaitForEarlierTurns(std::uint64_t turn, const std::atomic<bool>* cancel);
    /// Whether the budget is spent as the turns before turn leave it; nullopt when cancel turned
    /// true before that was known.
    std::optional<bool> SpentBeforeTurn(std::uint64_t turn, const std::atomic<bool>* cancel);
    /// What the kinds of one run share: their pauses and whether the service turned it away.
    struct RunHold {
        std::mutex mutex;
        std::condition_variable changed;
        int pausing = 0;
        bool busy = false;
    };

    /// Waits on changed while blocked() holds; false when cancel turned true.
    static bool WaitWhile(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
        const std::function<bool()>& blocked, const std::atomic<bool>* cancel);

    RunHold ownHold_;
    RunHold& hold_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int limit_;
    int exhaustedInARow_ = 0;
    // Counted per kind: a homepage page answered between two refused play pages does not
    // mean the service stopped refusing them.
    int busyInARow_ = 0;
    std::uint64_t turnsTaken_ = 0;
    /// Turns below this have ended and been counted.
    std::uint64_t turnsEnded_ = 0;
    /// Turns that ended before an earlier one did, kept until their turn comes.
    std::map<std::uint64_t, RequestEnd> endedEarly_;
};

/// One request's place in its run's order (see RetryBudget). Move-only; ends unnoted when
/// destroyed without having ended, so a request that was dropped or never needed the network
/// does not hold up the requests after it.
class RetryTurn {
public:
    RetryTurn() = default;
    ~RetryTurn();
    RetryTurn(const RetryTurn&) = delete;
    RetryTurn& operator=(const RetryTurn&) = delete;
    RetryTurn(RetryTurn&& other) noexcept;
    RetryTurn& operator=(RetryTurn&& other) noexcept;

    /// Whether this is a turn of a budget (a default-made one is not).
    bool Valid() const { return budget_ != nullptr; }
    /// Waits until every earlier turn has ended; false when cancel (which may be null) turned
    /// true meanwhile. True at once for a turn that is not valid.
    bool WaitForEarlier(const std::atomic<bool>* cancel) const;
    /// Whether the budget is spent as every earlier turn leaves it, waiting only while their
    /// ends could still change that; nullopt when cancel (which may be null) turned true
    /// meanwhile. false at once for a turn that is not valid.
    std::optional<bool> BudgetSpent(const std::atomic<bool>* cancel) const;
    /// Ends the turn as end; later calls do nothing.
    void End(RequestEnd end);

private:
    friend class RetryBudget;
    RetryTurn(RetryBudget* budget, std::uint64_t number)
        : budget_(budget)
        , number_(number)
    {
    }

    RetryBudget* budget_ = nullptr;
    std::uint64_t number_ = 0;
};

/// How often and after which pauses a request is tried again.
struct RetryPolicy {
    /// One pause per further try; empty: a single try.
    std::vector<std::chrono::milliseconds> pauses { StandardRetryPauses.begin(), StandardRetryPauses.end() };
    /// How a pause is spent; empty: PauseUnlessCancelled. Tests record the pauses here.
    RetryWait wait;
    /// The budget of the run the request belongs to; null: each request on its own.
    RetryBudget* budget = nullptr;
    /// The request's turn in a run that has several requests in flight (of budget); null:
    /// the request notes its end at once.
    RetryTurn* turn = nullptr;
};

/// policy, with its requests counted against budget (which must outlive the copy's use).
RetryPolicy WithBudget(const RetryPolicy& policy, RetryBudget& budget);

/// policy (which has a budget), for the one request that holds turn.
RetryPolicy WithTurn(const RetryPolicy& policy, RetryTurn& turn);

/// The program's policy: StandardRetryPauses, really waited.
const RetryPolicy& StandardRetries();

/// A single try, as a request made without a policy.
const RetryPolicy& NoRetries();

/// What one try tells the retry loop.
struct TryOutcome {
    /// The try failed for a reason that may pass.
    bool transient = false;
    /// The pause the server asked for, when it asked for one (cut to MaxRetryAfter).
    std::optional<std::chrono::milliseconds> retryAfter;
    /// The server answered "too many requests" (429): counted towards a busy run.
    bool tooManyRequests = false;
    /// A transient try that still brought the request nearer its end (a broken transfer whose
    /// bytes the next try continues from): it does not use up one of the policy's further
    /// tries, and the pause after it is the policy's first. The attempt bounds how often it
    /// says so.
    bool progressed = false;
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

/// Whether an answer's status is 429, "too many requests".
bool IsTooManyRequests(long status);

/// The status code of a header block that begins with its status line ("HTTP/1.1 503 ..."); 0
/// when it does not.
long StatusOfHeaderBlock(std::string_view headerBlock);

/// The pause a Retry-After line of headers (lines ending in "\r\n"; a status line may lead) asks
/// for: a plain number of seconds, or an HTTP date (such as "Wed, 21 Oct 2026 07:28:00 GMT")
/// read as the time from now (zero when it has passed); either cut to MaxRetryAfter. nullopt
/// when there is none or its value is neither form.
std::optional<std::chrono::milliseconds> RetryAfterPause(std::string_view headers);

/// RetryAfterPause with now as the time an HTTP date is counted from.
std::optional<std::chrono::milliseconds> RetryAfterPause(
    std::string_view headers, std::chrono::system_clock::time_point now);

/// Calls attempt, and again after each pause of policy while the try was transient; only once
/// when the policy's budget is spent, and no further time once it is spent meanwhile. Stops
/// without a further try when cancel (which may be null) turns true. Tells the budget how the
/// request ended, unless a cancel ended it. With a budget, each try waits while another request
/// of the run pauses, and each pause holds the run's requests; a pause a 429 answer asked for is
/// spent so also when no further try follows. A busy run makes no try, or no further one. With
/// a turn, a transient first try waits for the earlier turns to end before the budget is read.
/// A try that progressed (TryOutcome::progressed) is followed by another after the first pause
/// as long as the policy allows further tries at all, and uses none of them up; the pause after
/// any other try is the one of its place among all tries, the last once past the end.
/// Returns the number of tries (0 when cancelled before the first, or the run is busy).
int RunWithRetries(
    const RetryPolicy& policy, const std::atomic<bool>* cancel, const std::function<TryOutcome()>& attempt);

} // namespace service
