#pragma once
// An input stream whose bytes are one zstd frame (level 6) holding all of its
// source, compressed as it is read. The system only ever compresses.
#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <zstd.h>

#include "core/KVDataStream.h"

class ZStdCompressionFilter : public KVDataFilter {
public:
    // Shares source. Throws std::runtime_error when the compressor cannot be
    // made ("Unable to init") or started ("Compression error : cannot create
    // frame header").
    explicit ZStdCompressionFilter(const boost::shared_ptr<KVDataStreamIn>& source);
    ~ZStdCompressionFilter() override;

    ZStdCompressionFilter(const ZStdCompressionFilter&) = delete;
    ZStdCompressionFilter& operator=(const ZStdCompressionFilter&) = delete;

    // Always 0: the compressed length cannot be told in advance.
    std::uint64_t GetSize() override;
    // Compressed bytes placed in buffer; 0 once the whole frame has been
    // delivered. Read only while locked.
    std::size_t Read(void* buffer, std::size_t length) override;

private:
    enum { kSourceChunkBytes = 4096 };
    static const int kCompressionLevel = 6;

    unsigned char m_sourceBuffer[kSourceChunkBytes];
    ZSTD_inBuffer m_input;
    // Null once the frame is complete, which ends the filter's output.
    ZSTD_CStream* m_stream;
};
