#include "assets/IProgressPresenter.h"

#include <algorithm>

#include "core/KVUtilities.h"

namespace KorvaneMIMEEngineCommon {

double ProgressPercent(int64_t done, int64_t total) {
    if (total <= 0 || done <= 0) return 0.0;
    return std::min(100.0, static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

double OverallProgressPercent(int64_t unitsDone, int64_t unitTotal, int64_t foldersBegun, int64_t folderTotal) {
    // Counts past their totals (an item count a damaged archive declared
    // too low) fill their own share only.
    const int64_t units = std::max<int64_t>(0, unitTotal);
    const int64_t folders = std::max<int64_t>(0, folderTotal);
    const int64_t done =
        AddItemCounts(std::clamp<int64_t>(unitsDone, 0, units), std::clamp<int64_t>(foldersBegun, 0, folders));
    return ProgressPercent(done, AddItemCounts(units, folders));
}

}  // namespace KorvaneMIMEEngineCommon
