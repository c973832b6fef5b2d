// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <csignal>
#include <iterator>

class QSocketNotifier;
class QWidget;

namespace gui {

/// Turns SIGTERM, SIGINT and SIGHUP into a close of the window, so that a kill, Ctrl+C or a
/// closed terminal ends the program through its clean shutdown (workers stopped, part files
/// removed) instead of on the spot. The handler only writes a byte to a pipe that the
/// user-interface thread watches; the close happens there. One object at a time; it puts the
/// earlier handlers back when destroyed.
class CloseOnSignals : public QObject {
    Q_OBJECT

public:
    explicit CloseOnSignals(QWidget& window);
    ~CloseOnSignals() override;
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

    /// The signals that close the window.
    static constexpr int Signals[] = { SIGTERM, SIGINT, SIGHUP };

private:
    void CloseWindow();

    QWidget& window_;
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction earlier_[std::size(Signals)] {};
};

} // namespace gui
