// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

/// What one argument of a run asks for: a user's songs, or one song.
struct Target {
    enum class Kind { User, Song };
    Kind kind = Kind::User;
    /// The user's UID; for a song, its publisher's when the link carries one, else empty.
    std::string uid;
    /// The song's share id; empty for a user.
    std::string shareId;
    /// The argument as given, for messages.
    std::string typed;

    bool operator==(const Target&) const = default;
};

/// A target, or why the text is none.
struct TargetReading {
    std::optional<Target> target;
    std::string error;
};

/// Reads a UID, a homepage address or a play-page address of the service at host (the parser
/// the window's UID box uses). Blanks around it are dropped. Text that looks like an address
/// but names nothing of the service (another site, a page without a UID, a value that is not
/// one) is refused rather than sent to the service as a UID it would only call unknown.
TargetReading ReadTarget(std::string_view typed, std::string_view host);

/// The entries of a batch file: one a line, blanks around it dropped, empty lines and comments
/// ("#" at the start of a line, or after a blank) left out; "\r\n" ends a line too, and a
/// UTF-8 byte order mark at the start is not part of the first entry.
std::vector<std::string> ReadBatchText(std::string_view text);

/// The largest batch file read; a larger one is refused rather than read into memory.
inline constexpr std::size_t MaxBatchBytes = 16 * 1024 * 1024;

/// The entries of the batch file at path ("-": the given standard input), or why it cannot be
/// read (UTF-8).
struct BatchReading {
    std::vector<std::string> entries;
    std::string error;
};
BatchReading ReadBatchFile(const std::string& path, std::FILE* standardInput);

/// The targets in their first order with repeats left out: a user by UID, a song by share id.
std::vector<Target> UniqueTargets(const std::vector<Target>& targets);

} // namespace cli
