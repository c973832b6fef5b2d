// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

#include <cstdint>
#include <string_view>

namespace service {

/// The 1-based byte position of the first occurrence of part in text at or after byte start,
/// or -1 (also when either text is empty). Bytes are compared one by one, with no regard for
/// double-byte characters; ignoreCase folds ASCII letters only.
std::int32_t FindText(std::string_view text, std::string_view part, std::int32_t start = 1, bool ignoreCase = false);

/// The title with every ":", "?", "：" and "？" replaced by one blank. A byte from 0x80 up
/// starts a double-byte character, so the full-width marks match only whole characters and
/// the ASCII ones never match inside one.
text::Text CleanTitle(const text::Text& title);

} // namespace service
