#pragma once
// How many read and write system calls this process has made so far (the
// kernel's own count in /proc/self/io): an I/O pattern is tested by the calls
// it costs, never by the time it takes.
#include <cstdint>
#include <fstream>
#include <string>

namespace velquist_test {

inline std::uint64_t SystemCallCount(const std::string& field) {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == field + ":") return value;
    return 0;
}

inline std::uint64_t ReadCallCount() { return SystemCallCount("syscr"); }
inline std::uint64_t WriteCallCount() { return SystemCallCount("syscw"); }

}  // namespace velquist_test
