#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace tolvin::testing {

// Runs the event loop until done() holds (or limitMs have passed) and returns the longest gap
// between two ticks of a tickMs timer on this thread meanwhile: how long the window could not
// paint, move or close.
inline qint64 LongestPauseUntil(const std::function<bool()>& done, int tickMs = 10,
                                qint64 limitMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    probe.start(tickMs);
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return std::max(longest, clock.elapsed() - lastTick);
}

}  // namespace tolvin::testing
