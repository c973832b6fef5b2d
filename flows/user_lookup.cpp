// SPDX-License-Identifier: MIT
#include "flows/user_lookup.h"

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

constexpr int AvatarSide = 56;
constexpr int NearestNeighbour = 0;

/// The avatar box's picture of the picture's bytes; a single black pixel when they hold none.
text::ByteSet ThumbnailOf(const text::ByteSet& picture)
{
    try {
        return image::MakeThumbnail(picture, AvatarSide, AvatarSide, NearestNeighbour);
    } catch (const std::bad_alloc&) {
        return image::MakeThumbnail(text::ByteSet(), AvatarSide, AvatarSide, NearestNeighbour);
    }
}

} // namespace

FoundUser FindUser(
    std::string_view host, std::string_view uid, const std::atomic<bool>& cancel, std::chrono::milliseconds deadline)
{
    FoundUser found;
    text::Text avatarAddress;
    try {
        found.homepageText = service::FetchHomepagePage(host, uid, 1, { .cancel = &cancel, .totalTimeout = deadline });
        found.homepageDocument.Parse(found.homepageText);
        const json::JsonDocument data = found.homepageDocument.GetPropertyDocument("data");
        avatarAddress = data.GetPropertyText("head_img_url");
        found.nickname = data.GetPropertyText("nickname");
        found.songTotal = SongTotalFromNumber(data.GetPropertyNumber("ugc_total_count"));
    } catch (const std::bad_alloc&) {
        // An answer too big for the memory left is a failed answer, as an unreadable one is.
        found = FoundUser {};
        avatarAddress.clear();
    }
    found.uid = text::Text(uid);
    found.noAvatar = avatarAddress.empty();
    found.avatar = FetchAvatarPicture(avatarAddress, &cancel, deadline);
    found.avatarPicture = ThumbnailOf(found.avatar);
    return found;
}

void ShowFoundUser(AppState& state, ControlOps& controls, FoundUser found)
{
    state.homepageText = std::move(found.homepageText);
    state.homepageDocument = std::move(found.homepageDocument);
    state.songTotal = found.songTotal;
    ComputePageCount(state);
    if (found.noAvatar)
        controls.ShowMessage(text::Utf8StringToText(QT_TRANSLATE_NOOP("SongSaver", "uid输入错误，请重新输入！")));
    if (state.songTotal == 0)
        controls.ShowMessage(text::Utf8StringToText(QT_TRANSLATE_NOOP("SongSaver", "该用户没有歌曲")));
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
    if (std::isnan(total) || total <= 0)
        return 0;
    if (total >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(total);
}

std::int32_t ComputePageCount(std::int32_t songTotal)
{
    if (songTotal < 1)
        return 0;
    return songTotal / service::SongsPerPage + (songTotal % service::SongsPerPage != 0 ? 1 : 0);
}

void ComputePageCount(AppState& state)
{
    state.pageCount = ComputePageCount(state.songTotal);
}

} // namespace flows
