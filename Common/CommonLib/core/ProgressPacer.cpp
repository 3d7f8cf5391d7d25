#include "core/ProgressPacer.h"

namespace KorvaneMIMEEngineCommon {

ProgressPacer::Clock::duration ProgressPacer::TimeUntilDue(Clock::time_point now) const {
    if (!m_drawn) return Clock::duration::zero();
    const Clock::duration since = now - m_lastDrawn;
    // A time read before the last draw counts as the moment of it.
    if (since < Clock::duration::zero()) return m_interval;
    return since >= m_interval ? Clock::duration::zero() : m_interval - since;
}

void ProgressPacer::Drawn(Clock::time_point now) {
    m_drawn = true;
    m_lastDrawn = now;
}

}  // namespace KorvaneMIMEEngineCommon
