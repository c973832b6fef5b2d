// SPDX-License-Identifier: MIT
#pragma once

#include "library/folder_index.h"

#include <string>

namespace test_support {

/// Whether a name in a download folder is the folder's index (or SQLite's files beside it)
/// rather than a song: listings of the songs leave it out.
inline bool IsIndexFile(const std::string& name)
{
    return name.starts_with(library::IndexFileName);
}

} // namespace test_support
