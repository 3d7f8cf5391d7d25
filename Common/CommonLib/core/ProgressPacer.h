#pragma once
// When a progress display is drawn again. A run passes folders and items far
// faster than anyone reads them (an empty folder takes microseconds), and a
// display drawn at every step spends the run drawing: a terminal takes a
// write per step, a window a queued call per step that whatever comes after
// it waits behind. A display drawn through a pacer shows its latest values
// at most once per interval instead. Not thread-safe: one display, one
// thread.
#include <chrono>

namespace KorvaneMIMEEngineCommon {

class ProgressPacer {
public:
    typedef std::chrono::steady_clock Clock;

    explicit ProgressPacer(Clock::duration interval) : m_interval(interval) {}

    // How long until the display may be drawn again: zero when it may be
    // drawn now (it never was, or the interval has passed since it was).
    Clock::duration TimeUntilDue(Clock::time_point now) const;
    bool IsDue(Clock::time_point now) const { return TimeUntilDue(now) == Clock::duration::zero(); }
    // The display was drawn at now.
    void Drawn(Clock::time_point now);

private:
    Clock::duration m_interval;
    bool m_drawn = false;
    Clock::time_point m_lastDrawn;
};

}  // namespace KorvaneMIMEEngineCommon
