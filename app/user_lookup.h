#pragma once

#include "app/app_state.h"
#include "app/control_ops.h"

#include <cstdint>
#include <string_view>

namespace app {

/// The lookup behind the query button, once the UID box is known to be filled and pageCursor
/// is 1: fetches page 1 of the user's homepage data from host, reads the user's data (with
/// the avatar) and works out the page count. Runs on the user-interface thread.
void LookUpUser(AppState& state, ControlOps& controls, std::string_view host);

/// Parses homepageText into homepageDocument, sets songTotal, shows "uid输入错误，请重新输入！"
/// when the avatar address is empty and "该用户没有歌曲" when the total is 0 (both, in that
/// order, for an unknown user), shows the avatar and then the nickname.
void ReadUserInfo(AppState& state, ControlOps& controls);

/// Shows the avatar at the address as a 56 x 56 thumbnail; a single black pixel when the
/// address is empty or the picture cannot be had.
void ShowAvatar(ControlOps& controls, const text::Text& avatarAddress);

/// The song total from the answer's number, which a server may make anything: truncated toward
/// zero; NaN, infinities and negative values give 0, values above the 32-bit range its largest
/// value.
std::int32_t SongTotalFromNumber(double total);

/// Pages of ten songs that hold songTotal songs: the exact ceiling of songTotal / 10, and 0 for
/// a total below 1.
std::int32_t ComputePageCount(std::int32_t songTotal);

/// ComputePageCount of state.songTotal into state.pageCount.
void ComputePageCount(AppState& state);

} // namespace app
