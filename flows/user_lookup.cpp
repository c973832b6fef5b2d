// SPDX-License-Identifier: MIT
#include "flows/user_lookup.h"

#include "http/failure_reason.h"
#include "http/http_clients.h"
#include "image/thumbnail.h"
#include "service/homepage.h"
#include "text/code_page.h"

#include <QtGlobal>
#include <cmath>
#include <limits>
#include <new>

namespace flows {
namespace {

// The thumbnail's width and height in pixels, the avatar box's size.
constexpr int AvatarSide = 56;
constexpr int NearestNeighbour = 0;

/// The avatar box's picture of the picture's bytes; a single black pixel when they hold none.
text::ByteSet ThumbnailOf(const text::ByteSet& picture)
{
    try {
        return image::MakeThumbnail(picture, AvatarSide, AvatarSide, NearestNeighbour);
    } catch (const std::bad_alloc&) {
        // Out of memory while scaling, the empty picture is scaled instead, so the box still gets
        // a picture.
        return image::MakeThumbnail(text::ByteSet(), AvatarSide, AvatarSide, NearestNeighbour);
    }
}

} // namespace

namespace {

// Why an answer that names a user did not come, with the host, so that a user can tell a
// service that is down from a network or a certificate that is wrong.
std::string NoAnswerReason(const service::AnswerEnd& end, std::string_view host, bool parsed)
{
    const std::string where = "（" + std::string(host) + "）";
    // Checks run from the transport up: a transport error wins over any status, 0 means nothing
    // came back, 400 and above is an error status, and only then does the parse decide; status 404
    // over a working connection gives "HTTP 404" with the host in brackets.
    if (!end.error.ok()) {
        const std::string reason = http::TransportReasonUtf8(end.error);
        return (reason.empty() ? std::string("网络错误") : reason) + where;
    }
    if (end.status == 0)
        return "没有回答" + where;
    if (end.status >= 400)
        return "HTTP " + std::to_string(end.status) + where;
    if (!parsed)
        return "回答无法读取" + where;
    return {};
}

} // namespace

FoundUser FindUser(std::string_view host, std::string_view uid, const std::atomic<bool>& cancel,
    std::chrono::milliseconds deadline, const service::RetryPolicy& retries)
{
    FoundUser found;
    text::Text avatarAddress;
    try {
        service::AnswerEnd end;
        found.homepageText = service::FetchHomepagePage(
            host, uid, 1, { .cancel = &cancel, .retries = &retries, .totalTimeout = deadline, .end = &end });
        // Parse runs only on a non-empty body, so an empty body counts as unreadable.
        const bool parsed = !found.homepageText.empty() && found.homepageDocument.Parse(found.homepageText);
        found.failure = NoAnswerReason(end, host, parsed);
        // 429 and 503 are themselves 400 or above, so busy is only ever set alongside a non-empty
        // failure.
        found.busy = end.error.ok() && (end.status == 429 || end.status == 503);
        // With no answer the avatar is not fetched; uid alone is filled in.
        if (!found.Answered()) {
            found.uid = text::Text(uid);
            return found;
        }
        const json::JsonDocument data = found.homepageDocument.GetPropertyDocument("data");
        avatarAddress = data.GetPropertyText("head_img_url");
        found.nickname = data.GetPropertyText("nickname");
        found.songTotal = SongTotalFromNumber(data.GetPropertyNumber("ugc_total_count"));
    } catch (const std::bad_alloc&) {
        // An answer too big for the memory left is a failed answer, as an unreadable one is.
        found = FoundUser {};
        found.failure = "内存不足";
        found.uid = text::Text(uid);
        return found;
    }
    found.uid = text::Text(uid);
    // Taken from the address before fetching: an avatar that was named but failed to download
    // still counts as named.
    found.noAvatar = avatarAddress.empty();
    // The raw bytes are kept for the owners list, the thumbnail for the avatar box; both calls
    // catch their own bad_alloc, so they sit outside the try.
    found.avatar = FetchAvatarPicture(avatarAddress, &cancel, deadline);
    found.avatarPicture = ThumbnailOf(found.avatar);
    return found;
}

std::string LookupFailureMessageUtf8(const FoundUser& found)
{
    return std::string(found.busy ? "服务繁忙：" : "无法连接服务：") + found.failure;
}

void ShowFoundUser(AppState& state, ControlOps& controls, FoundUser found)
{
    if (!found.Answered()) {
        controls.ShowMessage(text::Utf8StringToText(LookupFailureMessageUtf8(found)));
        return;
    }
    state.homepageText = std::move(found.homepageText);
    state.homepageDocument = std::move(found.homepageDocument);
    // Copied, not moved, because uid is moved into the owners list at the end.
    state.pageOneUid = found.uid;
    state.songTotal = found.songTotal;
    ComputePageCount(state);
    if (found.noAvatar)
        controls.ShowMessage(text::Utf8StringToText(QT_TRANSLATE_NOOP("SongSaver", "uid输入错误，请重新输入！")));
    // ShowMessage may wait for a box's OK while the window closes; after that no control may be
    // touched.
    if (controls.ShuttingDown())
        return;
    if (state.songTotal == 0)
        controls.ShowMessage(text::Utf8StringToText(QT_TRANSLATE_NOOP("SongSaver", "该用户没有歌曲")));
    if (controls.ShuttingDown())
        return;
    controls.SetAvatarPicture(found.avatarPicture);
    controls.SetNicknameText(found.nickname);
    if (!found.noAvatar)
        state.owners.Remember(
            { .uid = std::move(found.uid), .nickname = found.nickname, .avatar = std::move(found.avatar) });
}

text::ByteSet FetchAvatarPicture(
    const text::Text& avatarAddress, const std::atomic<bool>* cancel, std::chrono::milliseconds deadline)
{
    if (avatarAddress.empty())
        return {};
    try {
        http::InetFetchRequest request;
        request.url = avatarAddress;
        // The body is capped at the size allowed for a service answer.
        request.maxBodyBytes = service::MaxAnswerBytes;
        request.cancel = cancel;
        request.totalTimeout = deadline;
        return http::InetFetch(request);
    } catch (const std::bad_alloc&) {
        // A picture that does not fit in the memory left is one that cannot be had.
        return {};
    }
}

text::ByteSet FetchAvatar(
    const text::Text& avatarAddress, const std::atomic<bool>* cancel, std::chrono::milliseconds deadline)
{
    return ThumbnailOf(FetchAvatarPicture(avatarAddress, cancel, deadline));
}

std::int32_t SongTotalFromNumber(double total)
{
    // NaN is tested first because every comparison with it is false and it would reach the cast.
    if (std::isnan(total) || total <= 0)
        return 0;
    // Caught before the cast, which is undefined out of range: 3e9 and +infinity give 2147483647,
    // while 12.9 falls through to 12.
    if (total >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(total);
}

std::int32_t ComputePageCount(std::int32_t songTotal)
{
    if (songTotal < 1)
        return 0;
    // Quotient plus one for a remainder, which cannot overflow as songTotal + SongsPerPage - 1
    // could near the top; with ten per page, 25 gives 2 + 1 = 3.
    return songTotal / service::SongsPerPage + (songTotal % service::SongsPerPage != 0 ? 1 : 0);
}

void ComputePageCount(AppState& state)
{
    state.pageCount = ComputePageCount(state.songTotal);
}

} // namespace flows
