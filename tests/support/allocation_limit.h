// SPDX-License-Identifier: MIT
#pragma once

// Makes large allocations fail on purpose, to show what the program does when memory runs out
// while it reads an answer. A test program that links this file has operator new replaced by
// one that forwards to malloc and, while a limit is set, throws std::bad_alloc for any single
// request of at least the limit.

#include <cstddef>

namespace test_support {

/// While alive, every operator new request of at least bytes, on any thread, throws
/// std::bad_alloc (the nothrow forms give null). Limits do not nest.
class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

    /// How many requests were refused since the limit was set.
    static std::size_t Refused();

    /// Whether this build replaces operator new. Under ThreadSanitizer it does not: the
    /// checker's own allocator carries what it knows of the toolkit's internal locks, and
    /// memory handed between threads inside the toolkit would read as races in the
    /// replacement. A test that needs a limit skips there.
    static bool Available();
};

} // namespace test_support
