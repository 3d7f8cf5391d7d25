#pragma once
// Points ErrorLogFile at a scratch file while it lives; Text() is what the
// engine reported meanwhile. One capture for the test programs of every
// layer (tests/ is on their include path).
#include <cstdio>
#include <string>

#include "core/ErrorLogFile.h"

namespace velquist_test {

class ErrorLogCapture {
public:
    ErrorLogCapture() : m_capture(std::tmpfile()), m_previous(ErrorLogFile) {
        if (m_capture) ErrorLogFile = m_capture;
    }
    ~ErrorLogCapture() {
        ErrorLogFile = m_previous;
        if (m_capture) std::fclose(m_capture);
    }
    ErrorLogCapture(const ErrorLogCapture&) = delete;
    ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

    // Everything written so far; the capture goes on after the call.
    std::string Text() const {
        if (!m_capture) return std::string();
        std::fflush(m_capture);
        const long end = std::ftell(m_capture);
        std::string text(static_cast<std::size_t>(end > 0 ? end : 0), '\0');
        std::rewind(m_capture);
        text.resize(std::fread(&text[0], 1, text.size(), m_capture));
        std::fseek(m_capture, 0, SEEK_END);
        return text;
    }

private:
    FILE* m_capture;
    FILE* m_previous;
};

}  // namespace velquist_test
