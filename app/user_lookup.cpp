/*
 * Looks up a user on the user-interface thread: fetches the homepage page at pageCursor, parses it
 * into the state, shows avatar and nickname, and derives songTotal and pageCount from the reported
 * total.
 */
#include "app/user_lookup.h"

#include "http/http_clients.h"
#include "image/thumbnail.h"
#include "service/homepage.h"
#include "text/code_page.h"

#include <cmath>
#include <limits>

namespace app {
namespace {

constexpr int AvatarSide = 56;
constexpr int NearestNeighbour = 0;

} // namespace

void LookUpUser(AppState& state, ControlOps& controls, std::string_view host)
{
    state.homepageText = service::FetchHomepagePage(host, controls.UidText(), state.pageCursor);
    ReadUserInfo(state, controls);
    ComputePageCount(state);
}

void ReadUserInfo(AppState& state, ControlOps& controls)
{
    state.homepageDocument.Parse(state.homepageText);
    const json::JsonDocument data = state.homepageDocument.GetPropertyDocument("data");
    const text::Text avatarAddress = data.GetPropertyText("head_img_url");
    const text::Text nickname = data.GetPropertyText("nickname");
    state.songTotal = SongTotalFromNumber(data.GetPropertyNumber("ugc_total_count"));
    // Both messages can appear for one answer; avatar and nickname are still set afterwards.
    if (avatarAddress.empty())
        controls.ShowMessage(text::Utf8StringToText("uid输入错误，请重新输入！"));
    if (state.songTotal == 0)
        controls.ShowMessage(text::Utf8StringToText("该用户没有歌曲"));
    ShowAvatar(controls, avatarAddress);
    controls.SetNicknameText(nickname);
}

void ShowAvatar(ControlOps& controls, const text::Text& avatarAddress)
{
    http::InetFetchRequest request;
    request.url = avatarAddress;
    request.maxBodyBytes = service::MaxAnswerBytes;
    // An empty address sends no request; the thumbnail is then made from empty bytes.
    const text::ByteSet picture = avatarAddress.empty() ? text::ByteSet() : http::InetFetch(request);
    controls.SetAvatarPicture(image::MakeThumbnail(picture, AvatarSide, AvatarSide, NearestNeighbour));
}

std::int32_t SongTotalFromNumber(double total)
{
    // NaN, zero and negative totals mean no songs; totals at or above the int32 maximum clamp to
    // it, and fractions are cut, so 12.7 gives 12.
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
    // Rounds a partial page up without adding before dividing, so totals near the int32 maximum
    // cannot overflow; were SongsPerPage 20, 41 songs would give 2 + 1 = 3 pages.
    return songTotal / service::SongsPerPage + (songTotal % service::SongsPerPage != 0 ? 1 : 0);
}

void ComputePageCount(AppState& state)
{
    state.pageCount = ComputePageCount(state.songTotal);
}

} // namespace app
