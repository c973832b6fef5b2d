// SPDX-License-Identifier: MIT
#include "flows/song_owners.h"

#include <utility>

namespace flows {

void SongOwners::Remember(SongOwner owner)
{
    const std::lock_guard lock(mutex_);
    // The key is a copy, because moving owner.uid itself would leave the stored owner without its
    // UID.
    text::Text uid = owner.uid;
    owners_.insert_or_assign(std::move(uid), std::move(owner));
}

std::optional<SongOwner> SongOwners::Find(const text::Text& uid) const
{
    const std::lock_guard lock(mutex_);
    const auto found = owners_.find(uid);
    if (found == owners_.end())
        return std::nullopt;
    // Returns a copy, so the caller can keep it after the lock is released or the entry is
    // replaced or cleared.
    return found->second;
}

void SongOwners::Clear()
{
    const std::lock_guard lock(mutex_);
    owners_.clear();
}

} // namespace flows
