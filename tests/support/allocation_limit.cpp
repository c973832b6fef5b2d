// SPDX-License-Identifier: MIT
#include "tests/support/allocation_limit.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__SANITIZE_THREAD__)
// GCC defines __SANITIZE_THREAD__ under ThreadSanitizer, while clang reports it through
// __has_feature.
#define ALLOCATION_LIMIT_REPLACES_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ALLOCATION_LIMIT_REPLACES_NEW 0
#endif
#endif
#ifndef ALLOCATION_LIMIT_REPLACES_NEW
#define ALLOCATION_LIMIT_REPLACES_NEW 1
#endif

namespace {

// The largest size_t stands for no limit. Both atomics are shared by all threads, and relaxed
// order is enough because no other data is published through them.
std::atomic<std::size_t> limit { std::numeric_limits<std::size_t>::max() };
std::atomic<std::size_t> refused { 0 };

#if ALLOCATION_LIMIT_REPLACES_NEW
// Refuses and counts any request of at least the limit. A zero-byte request asks malloc for one
// byte, so new still returns a distinct non-null pointer.
void* Allocate(std::size_t bytes) noexcept
{
    if (bytes >= limit.load(std::memory_order_relaxed)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

// Loops only for a real shortage, calling the installed new_handler between tries.
void* AllocateOrThrow(std::size_t bytes)
{
    for (;;) {
        if (void* memory = Allocate(bytes))
            return memory;
        // A refused request is final; a real shortage goes through the handler as the standard
        // operator new does.
        if (bytes >= limit.load(std::memory_order_relaxed))
            throw std::bad_alloc();
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}
#endif

} // namespace

namespace test_support {

// The count is reset before the limit is stored, so Refused counts only under this limit. With a
// limit of 1000, a 999-byte new succeeds and a 1000-byte one throws.
AllocationLimit::AllocationLimit(std::size_t bytes)
{
    refused.store(0);
    limit.store(bytes);
}

// Restores the unlimited value, not whatever limit was set before this one.
AllocationLimit::~AllocationLimit()
{
    limit.store(std::numeric_limits<std::size_t>::max());
}

std::size_t AllocationLimit::Refused()
{
    return refused.load();
}

} // namespace test_support

// Fixed at compile time by the sanitizer checks above.
bool test_support::AllocationLimit::Available()
{
    return ALLOCATION_LIMIT_REPLACES_NEW != 0;
}

#if ALLOCATION_LIMIT_REPLACES_NEW

// The replaceable global forms; the aligned ones keep the library's own pair.
void* operator new(std::size_t bytes)
{
    return AllocateOrThrow(bytes);
}

void* operator new[](std::size_t bytes)
{
    return AllocateOrThrow(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return Allocate(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return Allocate(bytes);
}

// Every delete form calls free, matching the malloc in Allocate.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

#endif
