#pragma once
// A byte source lending one entry of an archive at a time: the message writer
// reads attachment files through it, piece by piece, so that no attachment is
// ever held whole in memory.
#include <cstdint>

class IBytesStream {
public:
    virtual ~IBytesStream() {}
    virtual bool OpenCurrentEntry() = 0;
    virtual void CloseCurrentEntry() = 0;
    // whence: 0 from the start, 1 forward, 2 backward. Any position can be
    // reached; going back may mean reading the entry again from its start.
    virtual bool Seek(uint64_t offset, int whence) = 0;
    // Up to count bytes of the current entry; 0 at its end and on any error.
    virtual int64_t Read(void* buffer, uint32_t count) = 0;
    // The size the open entry declares: what it gives when it is intact.
    virtual uint64_t GetEntrySize() const = 0;
    // True once a read of the entry opened last went wrong (a read error, a
    // truncated entry, a CRC mismatch, which shows only at the entry's end):
    // Read ends with 0 either way, so a copying loop asks this afterwards to
    // tell damage from a clean end. What was read before stays valid.
    virtual bool HasReadError() const = 0;
};
