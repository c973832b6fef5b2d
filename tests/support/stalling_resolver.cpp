// SPDX-License-Identifier: MIT
#include "tests/support/stalling_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

namespace test_support {
namespace {

// Shared by every stalling lookup and the test thread and guarded by mutex. releases counts the
// calls to ReleaseStalledLookups.
struct StallState {
    std::mutex mutex;
    std::condition_variable changed;
    int stalled = 0;
    unsigned long long releases = 0;
};

StallState& State()
{
    // Never destroyed: a lookup thread that libcurl left behind may still wait on it while the
    // program ends.
    static StallState* state = new StallState;
    return *state;
}

// Only names strictly longer than the suffix qualify, so the bare suffix is looked up as usual. A
// null node never stalls.
bool IsStallingName(const char* node)
{
    if (node == nullptr)
        return false;
    const std::string_view name(node);
    return name.size() > std::strlen(StallingSuffix) && name.ends_with(StallingSuffix);
}

// Records the release count on entry and waits for it to change. A release therefore frees only
// lookups already waiting, and a later lookup hangs again. Notifying on entry wakes
// WaitForStalledLookup.
void Stall()
{
    StallState& state = State();
    std::unique_lock lock(state.mutex);
    const unsigned long long release = state.releases;
    ++state.stalled;
    state.changed.notify_all();
    // Gives up on its own after StallLimit even when no release comes.
    state.changed.wait_for(lock, StallLimit, [&] { return state.releases != release; });
    --state.stalled;
    state.changed.notify_all();
}

} // namespace

int StalledLookups()
{
    std::lock_guard lock(State().mutex);
    return State().stalled;
}

bool WaitForStalledLookup()
{
    StallState& state = State();
    std::unique_lock lock(state.mutex);
    // wait_for returns the predicate's value, so the result is false when StallLimit passes with
    // no lookup hanging.
    return state.changed.wait_for(lock, StallLimit, [&] { return state.stalled > 0; });
}

void ReleaseStalledLookups()
{
    StallState& state = State();
    std::lock_guard lock(state.mutex);
    ++state.releases;
    state.changed.notify_all();
}

} // namespace test_support

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // Found once: the next getaddrinfo in lookup order, that of the C library.
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (test_support::IsStallingName(node)) {
        test_support::Stall();
        // After the stall, the name fails as unknown.
        return EAI_NONAME;
    }
    // EAI_FAIL when no next lookup could be found.
    return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}
