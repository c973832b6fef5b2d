// SPDX-License-Identifier: MIT
#include "cli/stop_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cli {
namespace {

// The pipe from the signal handler to the watcher thread: [0] is read, [1] written.
int signalPipe[2] = { -1, -1 };
// Set by the first signal; a second one then takes the default action.
volatile std::sig_atomic_t signalled = 0;

extern "C" void OnStopSignal(int signalNumber)
{
    // Only async-signal-safe calls here; errno belongs to whatever the handler interrupted.
    const int savedErrno = errno;
    if (signalled != 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
    signalled = 1;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopOnSignals::StopOnSignals(std::atomic<bool>& cancel)
    : cancel_(cancel)
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    // A handler must never block: a full pipe already holds the news.
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    signalled = 0;
    watcher_ = std::thread([this] {
        char byte = 0;
        for (;;) {
            const ssize_t got = ::read(signalPipe[0], &byte, 1);
            if (got == 1 && byte != 0) {
                signal_.store(static_cast<unsigned char>(byte));
                cancel_.store(true);
                cancel_.notify_all();
                continue;
            }
            // A zero byte from the destructor, or the pipe closed: the watch is over.
            if (got == 1 || got == 0 || errno != EINTR)
                return;
        }
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &earlier_[i]);
}

StopOnSignals::~StopOnSignals()
{
    if (!watcher_.joinable())
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &earlier_[i], nullptr);
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &stop, 1);
    watcher_.join();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace cli
