// SPDX-License-Identifier: MIT
#pragma once

#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "service/retry.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace flows {

/// The longest the lookup's homepage request, and apart from it its avatar request, may take
/// in all before it counts as failed. Both answers are small: a server that sends a byte now
/// and then (staying above the stall limit) must not hold the lookup for ever, while a song's
/// download has no such limit because a slow but live song must finish.
inline constexpr std::chrono::seconds LookupRequestDeadline { 60 };

/// What the lookup's worker found out about a user, for the user-interface thread to show.
struct FoundUser {
    /// The text of page 1 of the user's homepage data (GBK), and that text parsed.
    text::Text homepageText;
    json::JsonDocument homepageDocument;
    std::int32_t songTotal = 0;
    /// The UID asked for.
    text::Text uid;
    text::Text nickname;
    /// The avatar's picture as the service sent it; empty when it could not be had.
    text::ByteSet avatar;
    /// Whether the answer named no avatar: the sign of a UID the service does not know.
    bool noAvatar = true;
    /// The avatar as a 56 x 56 BMP thumbnail; a single black pixel when it could not be had.
    text::ByteSet avatarPicture;
    /// Why no answer that could name a user came (UTF-8: refused, timed out, certificate not
    /// trusted, an error status, an unreadable answer, with the host); empty when one came.
    std::string failure;
    /// Whether the service said it was busy (429, 503) up to the last try.
    bool busy = false;

    /// Whether an answer came that names a user or says there is none.
    bool Answered() const { return failure.empty(); }
};

/// The lookup's work that takes time, on a worker: fetches page 1 of the user's homepage data
/// from host (tried again after a passing fault, as any request, within the deadline), reads
/// the user's data and fetches the avatar. Each of the two requests ends as a failed one after
/// deadline; cancel ends them at once. Running out of memory while reading an answer counts as
/// a failed answer. Touches no control.
FoundUser FindUser(std::string_view host, std::string_view uid, const std::atomic<bool>& cancel,
    std::chrono::milliseconds deadline = LookupRequestDeadline,
    const service::RetryPolicy& retries = service::StandardRetries());

/// The message for a lookup that got no answer: "无法连接服务：<why>", or "服务繁忙：<why>" when
/// the service said it was busy up to the last try.
std::string LookupFailureMessageUtf8(const FoundUser& found);

/// The lookup's end, on the user-interface thread: keeps the found page in state (as page 1 of
/// found.uid, for the collection that follows), sets songTotal and pageCount, shows
/// "uid输入错误，请重新输入！" when no avatar was named and "该用户没有歌曲" when the total is 0
/// (both, in that order, for an unknown user), then the avatar and then the nickname.
/// Remembers the user among the song owners. A lookup that got no answer shows
/// LookupFailureMessageUtf8 alone and leaves the state, nickname and avatar as they were: a
/// service that could not be reached says nothing about the UID. Once the controls shut down
/// (a close while a message is shown), nothing more is touched.
void ShowFoundUser(AppState& state, ControlOps& controls, FoundUser found);

/// The avatar at the address as a 56 x 56 thumbnail; a single black pixel when the address is
/// empty or the picture cannot be had. The request ends as failed after deadline (0: none).
text::ByteSet FetchAvatar(const text::Text& avatarAddress, const std::atomic<bool>* cancel = nullptr,
    std::chrono::milliseconds deadline = LookupRequestDeadline);

/// The picture at the address as the server sent it; empty when the address is empty or the
/// picture cannot be had. The request ends as failed after deadline (0: none).
text::ByteSet FetchAvatarPicture(const text::Text& avatarAddress, const std::atomic<bool>* cancel = nullptr,
    std::chrono::milliseconds deadline = LookupRequestDeadline);

/// The song total from the answer's number, which a server may make anything: truncated toward
/// zero; NaN, infinities and negative values give 0, values above the 32-bit range its largest
/// value.
std::int32_t SongTotalFromNumber(double total);

/// Pages of ten songs that hold songTotal songs: the exact ceiling of songTotal / 10, and 0 for
/// a total below 1.
std::int32_t ComputePageCount(std::int32_t songTotal);

/// ComputePageCount of state.songTotal into state.pageCount.
void ComputePageCount(AppState& state);

} // namespace flows
