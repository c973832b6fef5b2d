// SPDX-License-Identifier: MIT
#include "flows/pending_events.h"

#include <QCoreApplication>
#include <QThread>

namespace flows {

void ProcessPendingEvents()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // Only the thread that owns the application may process its events; any other thread returns
    // at once.
    if (application == nullptr || QThread::currentThread() != application->thread())
        return;
    QCoreApplication::processEvents();
}

} // namespace flows
