#include "core/ZStdCompressionFilter.h"

#include <stdexcept>

#include "core/ErrorLogFile.h"

ZStdCompressionFilter::ZStdCompressionFilter(const boost::shared_ptr<KVDataStreamIn>& source)
    : KVDataFilter(source), m_stream(nullptr) {
    m_input.src = m_sourceBuffer;
    m_input.size = 0;
    m_input.pos = 0;
    m_stream = ZSTD_createCStream();
    if (!m_stream) throw std::runtime_error("Unable to init");
    if (ZSTD_isError(ZSTD_initCStream(m_stream, kCompressionLevel))) {
        // The destructor does not run for an object whose constructor throws.
        ZSTD_freeCStream(m_stream);
        m_stream = nullptr;
        throw std::runtime_error("Compression error : cannot create frame header");
    }
}

ZStdCompressionFilter::~ZStdCompressionFilter() {
    if (m_stream) ZSTD_freeCStream(m_stream);
}

std::uint64_t ZStdCompressionFilter::GetSize() { return 0; }

std::size_t ZStdCompressionFilter::Read(void* buffer, std::size_t length) {
    ZSTD_outBuffer output = {buffer, length, 0};
    while (m_stream && output.pos < output.size) {
        if (m_input.pos == m_input.size) {
            m_input.pos = 0;
            m_input.size = ReadSource(m_sourceBuffer, sizeof m_sourceBuffer);
        }
        std::size_t result = 0;
        if (m_input.size == 0) {
            result = ZSTD_endStream(m_stream, &output);
            if (!ZSTD_isError(result) && result == 0) {
                // The frame is complete and delivered: nothing more will come.
                ZSTD_freeCStream(m_stream);
                m_stream = nullptr;
                break;
            }
            // Otherwise more of the frame waits to be flushed; the loop ends when
            // the caller's buffer is full and the next Read carries on.
        } else {
            result = ZSTD_compressStream(m_stream, &output, &m_input);
        }
        if (ZSTD_isError(result)) {
            ReportErrorText("Compression error : Error compressing asset stream.");
            break;
        }
    }
    return output.pos;
}
