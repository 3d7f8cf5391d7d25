// The pacer of progress displays: a burst at one moment is drawn once, the
// next draw comes when the interval has passed, and a display never drawn
// is drawn at once.
#include <gtest/gtest.h>

#include "core/ProgressPacer.h"

using KorvaneMIMEEngineCommon::ProgressPacer;
using std::chrono::milliseconds;

namespace {

const ProgressPacer::Clock::time_point kStart = ProgressPacer::Clock::now();

ProgressPacer::Clock::time_point At(int ms) { return kStart + milliseconds(ms); }

TEST(ProgressPacer, ABurstIsDrawnOnceAndTheNextDrawWaitsForTheInterval) {
    ProgressPacer pacer(milliseconds(50));
    EXPECT_EQ(ProgressPacer::Clock::duration::zero(), pacer.TimeUntilDue(At(-5)));
    int drawn = 0;
    for (int update = 0; update < 150000; ++update) {
        if (!pacer.IsDue(At(0))) continue;
        pacer.Drawn(At(0));
        ++drawn;
    }
    EXPECT_EQ(1, drawn);
    const struct {
        int at;
        int wait;
    } cases[] = {{-10, 50}, {0, 50}, {1, 49}, {49, 1}, {50, 0}, {400, 0}};
    for (const auto& c : cases) EXPECT_EQ(milliseconds(c.wait), pacer.TimeUntilDue(At(c.at))) << "at " << c.at << " ms";
    pacer.Drawn(At(60));
    EXPECT_FALSE(pacer.IsDue(At(100)));
    EXPECT_TRUE(pacer.IsDue(At(110)));
}

}  // namespace
