#pragma once

#include <QObject>
#include <cstdint>

class QSocketNotifier;
class QTimer;

namespace zal::window {

// A periodic timer for the window's polling ticks, with the surface of a QTimer that the window
// needs. Where it can, it lets the kernel keep the period (a Linux timerfd on the monotonic clock,
// read through a socket notifier on the thread's event loop), so that the ticks do not drift by
// the time it takes to wake up and re-arm: a 1 ms timer then ticks 1000 times a second. Elsewhere,
// or when the kernel refuses the timerfd, it is a precise QTimer.
//
// It emits one timeout() per wake-up. When the event loop was held up for longer than a period,
// the kernel reports more than one expiration at once; the extra ones are dropped, not delivered
// in a burst, so that each tick still stands for one interval of waiting (as with a QTimer that
// missed intervals). missedTicks() counts them.
class TickTimer final : public QObject {
    Q_OBJECT

public:
    enum class Kind {
        Best,     // the timerfd where available, else the QTimer
        TimerFd,  // the kernel's periodic timer; falls back to the QTimer where unavailable
        QtTimer,  // a precise QTimer
    };

    // Created stopped.
    TickTimer(int intervalMs, Kind kind, QObject* parent);
    ~TickTimer() override;

    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // The kind in use: TimerFd or QtTimer, never Best.
    Kind kind() const { return fd_ >= 0 ? Kind::TimerFd : Kind::QtTimer; }
    int interval() const { return intervalMs_; }
    bool isActive() const { return active_; }
    // Starts the ticks, the first at most one interval from now; restarts a running timer. The
    // timerfd ticks on whole milliseconds of the monotonic clock.
    void start();
    // No timeout() is emitted after stop() returns.
    void stop();

    // Expirations that came while an earlier one was still waiting to be delivered, since creation.
    std::uint64_t missedTicks() const { return missed_; }

signals:
    void timeout();

private:
    void OnExpired();
    bool ArmTimerFd(int intervalMs);
    void UseQtTimer();

    int intervalMs_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* qtTimer_ = nullptr;
    bool active_ = false;
    std::uint64_t missed_ = 0;
};

// Asks the kernel to wake the calling thread as close as it can to the times it asked for (a timer
// slack of 1 ns instead of the default 50 µs), so that the waits of the event loop end on time.
// Returns false where the platform has no such setting.
bool UseFinestTimerSlack();

// The calling thread's timer slack in nanoseconds, or -1 where the platform has none.
long CurrentTimerSlackNs();

}  // namespace zal::window
