#pragma once
// What every fuzz entry shares: a quiet diagnostic stream, a scratch file
// that holds one input, and the list of saved inputs the regression tests
// replay. Header-only so that the fuzz targets (built outside the test
// directories) and the regression tests include the same code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <unistd.h>

#include "core/ErrorLogFile.h"

namespace velquist_test {

// Damaged input makes the engine report "ERROR: " lines by the thousand; a
// fuzzer has no use for them and they slow it down.
inline void SilenceErrorLog() {
    static FILE* sink = std::fopen("/dev/null", "w");
    if (sink) ErrorLogFile = sink;
}

// One input written to a fresh file (suffix kept, since some readers go by
// the extension), removed with the object.
class ScratchInputFile {
public:
    ScratchInputFile(const std::uint8_t* data, std::size_t size, const std::string& suffix) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velquist-fuzz-XXXXXX";
        m_directory = pattern;
        if (!mkdtemp(&m_directory[0])) {
            m_directory.clear();
            return;
        }
        m_path = m_directory + "/input" + suffix;
        FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!file) return;
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    ~ScratchInputFile() {
        if (m_directory.empty()) return;
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_directory, ignored);
    }
    ScratchInputFile(const ScratchInputFile&) = delete;
    ScratchInputFile& operator=(const ScratchInputFile&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Directory() const { return m_directory; }

private:
    std::string m_directory;
    std::string m_path;
};

// Every saved input of a target: its minimised findings under
// tests/fuzz-regressions/<target>/ and its seeds under fuzz/corpus/<target>/.
inline std::vector<std::string> SavedInputs(const std::string& sourceDir, const std::string& target) {
    std::vector<std::string> files;
    for (const char* where : {"/tests/fuzz-regressions/", "/fuzz/corpus/"}) {
        boost::filesystem::path dir = boost::filesystem::path(sourceDir + where + target);
        boost::system::error_code error;
        if (!boost::filesystem::is_directory(dir, error)) continue;
        for (boost::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
            if (boost::filesystem::is_regular_file(it->path())) files.push_back(it->path().string());
    }
    return files;
}

inline std::vector<std::uint8_t> ReadInput(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// Splits an input into NUL-separated fields (the last takes the rest), so one
// fuzz input can carry several arguments.
inline std::vector<std::string> SplitFields(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < count) {
        std::size_t end = start;
        while (end < size && data[end] != 0) ++end;
        fields.push_back(std::string(reinterpret_cast<const char*>(data) + start, end - start));
        start = end < size ? end + 1 : size;
    }
    fields.push_back(std::string(reinterpret_cast<const char*>(data) + start, size - start));
    return fields;
}

}  // namespace velquist_test
