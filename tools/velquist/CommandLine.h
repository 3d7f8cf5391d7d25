#pragma once
// The command line of velquist: what to do, with which archives and options.
#include <string>
#include <vector>

#include "output/OutputFormats.h"

namespace velquist_cli {

// Exit status for wrong arguments (BSD sysexits EX_USAGE).
const int kExitUsage = 64;

enum class Command { kNone, kHelp, kVersion, kList, kConvert };

struct CommandLine {
    Command command = Command::kNone;
    std::vector<std::string> archives;
    const KorvaneMIMEEngineCommon::OutputFormat* format = nullptr;  // the row of --format
    std::string output;
    std::vector<std::string> folders;  // folder paths as `list` prints them
    bool mergeContacts = false;
    bool mergeCalendar = false;
};

// Parses argv; false with a one-line reason in error when the arguments are
// wrong.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);
std::string UsageText();

}  // namespace velquist_cli
