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
};

// Both in one object, as the application's export sheet is.
class ICancelableProgressPresenter : public IProgressPresenter, public ICancelable {};

}  // namespace KorvaneMIMEEngineCommon
