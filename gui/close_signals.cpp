// SPDX-License-Identifier: MIT
#include "gui/close_signals.h"

#include "gui/qt_control_ops.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace gui {
namespace {

// The pipe from the signal handler to the user-interface thread: [0] is read, [1] written.
int signalPipe[2] = { -1, -1 };

extern "C" void WriteSignalByte(int signalNumber)
{
    // Only async-signal-safe calls here; errno belongs to whatever the handler interrupted.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

CloseOnSignals::CloseOnSignals(QWidget& window)
    : window_(window)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { CloseWindow(); });
    struct sigaction action { };
    action.sa_handler = WriteSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &earlier_[i]);
}

CloseOnSignals::~CloseOnSignals()
{
    if (notifier_ == nullptr)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &earlier_[i], nullptr);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void CloseOnSignals::CloseWindow()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
    // A box waiting for its OK would hold the process after the window is gone: it goes too,
    // and whatever showed it finds the program shutting down when it returns.
    CloseMessageBoxes();
    // A second signal during the shutdown finds the window closed already.
    window_.close();
}

} // namespace gui
