#pragma once
// An IBytesStream over bytes in memory for the writer tests, with hostile
// read sizes (one byte per read, odd splits) and an optional simulated
// archive fault after a number of bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/IBytesStream.h"

class MemoryBytesStream : public IBytesStream {
public:
    explicit MemoryBytesStream(std::string data, std::uint32_t maxRead = 0xFFFFFFFFu,
                               std::size_t failAfter = std::string::npos)
        : m_data(std::move(data)), m_maxRead(maxRead), m_failAfter(failAfter) {}

    bool OpenCurrentEntry() override { return true; }
    void CloseCurrentEntry() override { m_position = 0; }
    bool Seek(uint64_t offset, int whence) override {
        if (whence != 0) return false;
        m_position = offset;
        return true;
    }
    int64_t Read(void* buffer, uint32_t count) override {
        const std::size_t end = std::min(m_data.size(), m_failAfter);
        if (m_position >= end) {
            if (m_failAfter != std::string::npos) m_readError = true;
            return 0;
        }
        const std::size_t n = std::min<std::size_t>({count, m_maxRead, end - m_position});
        std::memcpy(buffer, m_data.data() + m_position, n);
        m_position += n;
        return static_cast<int64_t>(n);
    }
    uint64_t GetEntrySize() const override { return m_data.size(); }
    bool HasReadError() const override { return m_readError; }

private:
    std::string m_data;
    std::uint32_t m_maxRead;
    std::size_t m_failAfter;
    std::size_t m_position = 0;
    bool m_readError = false;
};
