#include "main_window/TickTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace zal::window {

TickTimer::TickTimer(int intervalMs, Kind kind, QObject* parent)
    : QObject(parent), intervalMs_(intervalMs) {
#ifdef __linux__
    if (kind != Kind::QtTimer && intervalMs_ > 0) {
        fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    }
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        notifier_->setEnabled(false);
        connect(notifier_, &QSocketNotifier::activated, this, &TickTimer::OnExpired);
        return;
    }
#else
    static_cast<void>(kind);
#endif
    UseQtTimer();
}

TickTimer::~TickTimer() {
    // The notifier goes before the descriptor it watches.
    delete notifier_;
#ifdef __linux__
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

void TickTimer::start() {
    active_ = true;
    if (fd_ >= 0) {
        if (ArmTimerFd(intervalMs_)) {
            notifier_->setEnabled(true);
            return;
        }
        // The kernel refused the timer: go on with the QTimer for the rest of the timer's life.
        delete notifier_;
        notifier_ = nullptr;
#ifdef __linux__
        ::close(fd_);
#endif
        fd_ = -1;
        UseQtTimer();
    }
    qtTimer_->start();
}

void TickTimer::stop() {
    active_ = false;
    if (fd_ >= 0) {
        notifier_->setEnabled(false);
        ArmTimerFd(0);
    } else {
        qtTimer_->stop();
    }
}

void TickTimer::OnExpired() {
#ifdef __linux__
    std::uint64_t expirations = 0;
    ssize_t got = 0;
    do {
        got = ::read(fd_, &expirations, sizeof expirations);
    } while (got < 0 && errno == EINTR);
    // Nothing to read: the timer was disarmed or re-armed after the notifier saw it expire.
    if (got != static_cast<ssize_t>(sizeof expirations) || expirations == 0 || !active_) {
        return;
    }
    missed_ += expirations - 1;
    emit timeout();
#endif
}

bool TickTimer::ArmTimerFd(int intervalMs) {
#ifdef __linux__
    constexpr long kNsPerMs = 1000000L;
    constexpr long kNsPerSecond = 1000000000L;
    itimerspec setting{};
    if (intervalMs > 0) {
        setting.it_interval = {intervalMs / 1000, static_cast<long>(intervalMs % 1000) * kNsPerMs};
        // The expirations fall on whole milliseconds of the monotonic clock, which the window's
        // millisecond count also comes from: every tick then runs early in one millisecond, and
        // the counts taken at the start and at the end of a cycle are apart by exactly the
        // intervals in between instead of now and then one more.
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            return false;
        }
        long ns = now.tv_nsec - now.tv_nsec % kNsPerMs + setting.it_interval.tv_nsec;
        setting.it_value.tv_sec = now.tv_sec + setting.it_interval.tv_sec + ns / kNsPerSecond;
        setting.it_value.tv_nsec = ns % kNsPerSecond;
    }
    // All zero disarms the timer, which also clears expirations not read yet.
    return timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
#else
    static_cast<void>(intervalMs);
    return false;
#endif
}

void TickTimer::UseQtTimer() {
    qtTimer_ = new QTimer(this);
    qtTimer_->setInterval(intervalMs_);
    qtTimer_->setTimerType(Qt::PreciseTimer);
    qtTimer_->setSingleShot(false);
    connect(qtTimer_, &QTimer::timeout, this, [this] {
        if (active_) {
            emit timeout();
        }
    });
}

bool UseFinestTimerSlack() {
#ifdef __linux__
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
#else
    return false;
#endif
}

long CurrentTimerSlackNs() {
#ifdef __linux__
    return prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
#else
    return -1;
#endif
}

}  // namespace zal::window
