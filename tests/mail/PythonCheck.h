#pragma once
// Runs the Debian Python (which carries the independent readers the tests
// check against) on a script, feeding `input` on standard input through a
// temporary file, and returns what it prints.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

inline std::string RunPythonCheck(const std::string& script, const std::string& input, int* exitCode = nullptr) {
    char scriptPath[] = "/tmp/velquist_py_XXXXXX";
    char inputPath[] = "/tmp/velquist_in_XXXXXX";
    const int scriptFd = mkstemp(scriptPath);
    const int inputFd = mkstemp(inputPath);
    if (scriptFd < 0 || inputFd < 0) return "mkstemp failed";
    close(scriptFd);
    close(inputFd);
    std::ofstream(scriptPath, std::ios::binary) << script;
    std::ofstream(inputPath, std::ios::binary) << input;
    const std::string command = std::string("/usr/bin/python3 ") + scriptPath + " < " + inputPath + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = pclose(pipe);
        if (exitCode) *exitCode = WEXITSTATUS(status);
    }
    std::remove(scriptPath);
    std::remove(inputPath);
    return output;
}
