#pragma once
// The progress sink handed into every long engine operation.
#include <cstdint>
#include <string>

#include "assets/ICancelable.h"

namespace KorvaneMIMEEngineCommon {

class IProgressPresenter {
public:
    virtual ~IProgressPresenter() = default;
    // Reserved slots: placeholders that keep the other operations in their
    // places in the interface, so that one can be filled later without moving
    // the rest; nothing in the engine calls them.
    virtual void ReservedA() {}
    virtual void ReservedB() {}
    // Total units of the current folder.
    virtual void SetCurrentTotal(int64_t total) = 0;
    // Total units of the whole run.
    virtual void SetOverallTotal(int64_t total) = 0;
    // Units of one item; advances current and overall progress.
    virtual void Step(int64_t units) = 0;
    virtual void SetCurrentLabel(const std::wstring& label) = 0;
    virtual void SetOverallLabel(const std::wstring& label) = 0;
    // The current item's description, or the entry's name while scanning.
    virtual void SetMessage(const std::wstring& message) = 0;
    // Path of the source store.
    virtual void SetFilePath(const std::wstring& path) = 0;
    // The folders of the run begun so far, and how many it has, as the
    // overall label counts them. A display's overall bar moves with them as
    // with the units stepped (OverallProgressPercent), so a run through many
    // folders that hold few items is still seen to go on. Nothing unless a
    // display wants it.
    virtual void SetOverallFolders(int64_t begun, int64_t total) {
        (void)begun;
        (void)total;
    }
};

// A bar's share in percent: 0 while nothing is known of the total (a total
// of 0 or less), never more than 100 when the count runs past it.
double ProgressPercent(int64_t done, int64_t total);

// The overall bar of a run: every folder counts as one unit beside the
// units of its items, so the bar moves with the folder count through
// folders that hold few items, and with the items through large ones.
double OverallProgressPercent(int64_t unitsDone, int64_t unitTotal, int64_t foldersBegun, int64_t folderTotal);

// Both in one object, as the application's export sheet is.
class ICancelableProgressPresenter : public IProgressPresenter, public ICancelable {};

}  // namespace KorvaneMIMEEngineCommon
