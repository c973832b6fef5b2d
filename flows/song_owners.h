// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

#include <map>
#include <mutex>
#include <optional>

namespace flows {

/// A singer whose songs may be in the list: what a saved song's tags tell about who sang it.
struct SongOwner {
    text::Text uid;
    text::Text nickname;
    /// The avatar as the service sent it, for a cover; empty when it could not be had.
    text::ByteSet avatar;
};

/// Every singer looked up in this session, by UID. The list keeps songs of earlier lookups, so
/// a download asks here whose each row is. Lookups add to it on the user-interface thread
/// while a download on a worker reads it, hence the lock.
class SongOwners {
public:
    /// Adds the singer, or replaces what was known of the same UID.
    void Remember(SongOwner owner);
    std::optional<SongOwner> Find(const text::Text& uid) const;
    /// Forgets everyone.
    void Clear();

private:
    mutable std::mutex mutex_;
    std::map<text::Text, SongOwner> owners_;
};

} // namespace flows
