// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

namespace cli {

/// What a song's play page tells of the song besides its stream address (program text, GBK).
struct SongPageDetails {
    /// The title as the page gives it; empty when it gives none.
    text::Text title;
    /// The singer's nickname; empty when the page gives none.
    text::Text nickname;
};

/// Reads the song's details from its play page: the first "title" and "nick" (or "nickname")
/// members of the page's script data, read as JSON strings; without a "title" member, the
/// page's <title> up to its first " - ". A member whose value is not a whole JSON string of at
/// most 4 KiB counts as absent.
SongPageDetails ReadSongPageDetails(const text::Text& page);

} // namespace cli
