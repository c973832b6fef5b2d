// SPDX-License-Identifier: MIT
#pragma once

#include "json/json_value.h"

#include <optional>
#include <string_view>
#include <vector>

namespace json {

/// One member access of a path: a name (".name" or a bracketed quoted name) or a bracketed
/// decimal index, kept as its decimal text, which is the member it names on an object.
struct PathStep {
    Utf16 name;
    bool isIndex = false;

    bool operator==(const PathStep&) const = default;
};

/// Reads the member accesses that follow a variable name: any sequence of ".name" (a script
/// identifier: letters, "_", "$", any non-ASCII character, and digits after the first),
/// "[digits]" (no leading zeros) and "['name']" or "[\"name\"]" (with backslash escapes).
/// The empty suffix is the variable itself. nullopt when the suffix has any other form,
/// which therefore names nothing.
std::optional<std::vector<PathStep>> ParsePathSuffix(std::u16string_view suffix);

/// The array element a member name stands for: the canonical decimal form of an index
/// ("0", "12", not "012" or "-1"), as a script engine maps names to elements; nullopt
/// otherwise.
std::optional<std::size_t> ArrayIndexOf(const Utf16& name);

} // namespace json
