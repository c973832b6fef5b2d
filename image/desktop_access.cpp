// SPDX-License-Identifier: MIT
#include "image/desktop_access.h"

#include <mutex>
#include <utility>

namespace image {
namespace {

// One function-local mutex, created on first use, guards the slot for both installing and reading.
std::mutex& AccessLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<DesktopAccess>& AccessSlot()
{
    static std::shared_ptr<DesktopAccess> slot;
    return slot;
}

} // namespace

void InstallDesktopAccess(std::shared_ptr<DesktopAccess> access)
{
    std::lock_guard guard(AccessLock());
    AccessSlot() = std::move(access);
}

std::shared_ptr<DesktopAccess> InstalledDesktopAccess()
{
    std::lock_guard guard(AccessLock());
    // Returns a copy of the shared pointer, so a caller's implementation stays alive even if
    // another is installed meanwhile.
    return AccessSlot();
}

} // namespace image
