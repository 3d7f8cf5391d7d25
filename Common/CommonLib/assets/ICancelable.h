#pragma once
// The cancellation query that long engine operations poll.

namespace KorvaneMIMEEngineCommon {

class ICancelable {
public:
    virtual ~ICancelable() = default;
    // True once cancellation was asked for.
    virtual bool IsCancelled() = 0;
    virtual void Cancel() = 0;
};

}  // namespace KorvaneMIMEEngineCommon
