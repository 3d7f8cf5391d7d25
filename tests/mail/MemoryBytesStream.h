#pragma once
// An IBytesStream over bytes in memory for the writer tests, with hostile
// read sizes (one byte per read, odd splits) and an optional simulated
// archive fault after a number of bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "olm/OLMFileProxy.h"

class MemoryBytesStream : public IBytesStream {
public:
    explicit MemoryBytesStream(std::string data, std::uint32_t maxRead = 0xFFFFFFFFu,
                               std::size_t failAfter = std::string::npos)
        : data_(std::move(data)), maxRead_(maxRead), failAfter_(failAfter) {}

    bool OpenCurrentEntry() override { return true; }
    void CloseCurrentEntry() override { position_ = 0; }
    bool Seek(uint64_t offset, int whence) override {
        if (whence != 0) return false;
        position_ = offset;
        return true;
    }
    int64_t Read(void* buffer, uint32_t count) override {
        const std::size_t end = std::min(data_.size(), failAfter_);
        if (position_ >= end) {
            if (failAfter_ != std::string::npos) readError_ = true;
            return 0;
        }
        const std::size_t n = std::min<std::size_t>({count, maxRead_, end - position_});
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return static_cast<int64_t>(n);
    }
    bool HasReadError() const override { return readError_; }

private:
    std::string data_;
    std::uint32_t maxRead_;
    std::size_t failAfter_;
    std::size_t position_ = 0;
    bool readError_ = false;
};
