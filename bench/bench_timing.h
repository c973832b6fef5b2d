// SPDX-License-Identifier: MIT
#pragma once

// The clocks the benchmark programs read: wall time of one piece of work, and the CPU time a
// process or its waited-for children have used, so that a contender running as a child process
// (curl) is measured the same way as the program's own code.

#include <chrono>
#include <functional>

#include <sys/resource.h>

namespace bench {

/// Wall-clock seconds that work takes.
inline double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// User and system CPU seconds spent so far by this process (RUSAGE_SELF) or by its waited-for
/// children (RUSAGE_CHILDREN).
inline double CpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace bench
