// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <csignal>
#include <iterator>
#include <thread>

namespace cli {

/// Turns SIGINT, SIGTERM and SIGHUP into a stop of the run: the first one sets (and notifies)
/// the run's cancel flag, so that the run ends through its clean path (transfers ended, part
/// files removed, the index consistent); a second one ends the program on the spot, as a user
/// pressing Ctrl+C twice expects. The handler only writes to a pipe; a thread of this object
/// sets the flag. One object at a time; it puts the earlier handlers back when destroyed.
class StopOnSignals {
public:
    explicit StopOnSignals(std::atomic<bool>& cancel);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    /// The signal that stopped the run; 0 while none came.
    int Signal() const { return signal_.load(); }

    static constexpr int Signals[] = { SIGINT, SIGTERM, SIGHUP };

private:
    std::atomic<bool>& cancel_;
    std::atomic<int> signal_ { 0 };
    std::thread watcher_;
    struct sigaction earlier_[std::size(Signals)] {};
};

} // namespace cli
