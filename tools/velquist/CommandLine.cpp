/*
 * Parses argv into a CommandLine. A first scan up to "--" lets --help or --version win over
 * everything else. Otherwise argv[1] must be list or convert, and the remaining arguments go
 * through ParseConvertOptions. Words not starting with a dash are archives, and options are
 * accepted only for convert. Required options and the format name are checked after all arguments
 * are read, against the same format table that UsageText lists.
 */
#include "CommandLine.h"

#include "output/OutputFormats.h"

namespace velquist_cli {

namespace {

// "--name=value" or "--name value"; false when the value is missing.
bool TakeValue(const std::string& arg, const std::string& name, int& i, int argc, char** argv, std::string& value,
               bool& matched) {
    // matched tells the caller whether this name applied. The return is false only when "--name"
    // is the last argument and has no value after it.
    matched = false;
    if (arg == name) {
        matched = true;
        if (i + 1 >= argc) return false;
        // The next entry is taken even if it starts with a dash: "--output --folder" sets output
        // to "--folder". i moves past the value.
        value = argv[++i];
        return true;
    }
    // Comparing with name + "=" keeps "--formatx" from matching "--format". "--format=" gives an
    // empty value, which the later required check rejects.
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        matched = true;
        value = arg.substr(name.size() + 1);
        return true;
    }
    // Not this option: returning true with matched false lets the caller try the next name.
    return true;
}

std::string FormatNames() {
    std::string names;
    for (const KorvaneMIMEEngineCommon::OutputFormat& f : KorvaneMIMEEngineCommon::OutputFormats()) {
        if (!names.empty()) names += "|";
        names += f.name;
    }
    return names;
}

bool ParseConvertOptions(int argc, char** argv, int first, CommandLine& line, std::string& error) {
    bool onlyArchives = false;
    std::string formatName;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument counts as an archive, and after "--" every argument does, even one
        // starting with a dash.
        if (onlyArchives || arg.empty() || arg[0] != '-') {
            line.archives.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyArchives = true;
            continue;
        }
        if (line.command == Command::kConvert) {
            std::string value;
            bool matched = false;
            static const std::string kValued[] = {"--format", "--output", "--folder"};
            bool handled = false;
            for (const std::string& name : kValued) {
                // TakeValue fails only for a name that matched, so the error always names the
                // option actually given.
                if (!TakeValue(arg, name, i, argc, argv, value, matched)) {
                    error = name + " needs a value";
                    return false;
                }
                if (!matched) continue;
                handled = true;
                if (name == "--format") formatName = value;
                if (name == "--output") line.output = value;
                // A repeated --format or --output overwrites the earlier value.
                if (name == "--folder") line.folders.push_back(value);  // may be given again
                break;
            }
            if (handled) continue;
            if (arg == "--merge-contacts") {
                line.mergeContacts = true;
                continue;
            }
            if (arg == "--merge-calendar") {
                line.mergeCalendar = true;
                continue;
            }
        }
        // Reached for any option given to list, and for any unrecognized option given to convert.
        error = "unknown option " + arg;
        return false;
    }
    if (line.archives.empty()) {
        error = "no archive given";
        return false;
    }
    // list needs nothing beyond its archives.
    if (line.command != Command::kConvert) return true;
    if (formatName.empty() || line.output.empty()) {
        error = "convert needs --format and --output";
        return false;
    }
    // This is null when no format row has that name.
    line.format = KorvaneMIMEEngineCommon::FindOutputFormatByName(formatName);
    if (!line.format) {
        error = "unknown format " + formatName + " (use " + FormatNames() + ")";
        return false;
    }
    return true;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
    // Resetting first means a reused CommandLine carries nothing over from an earlier parse.
    line = CommandLine();
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Past "--", a word such as "--help" is an archive name, not a request for help.
        if (arg == "--") break;
        // Checked before the command name, so "velquist bogus --help" still shows help.
        if (arg == "--help" || arg == "-h") {
            line.command = Command::kHelp;
            return true;
        }
        if (arg == "--version") {
            line.command = Command::kVersion;
            return true;
        }
    }
    // A leading option such as "velquist --folder x" lands here and fails as an unknown command.
    const std::string command = argv[1];
    if (command == "list")
        line.command = Command::kList;
    else if (command == "convert")
        line.command = Command::kConvert;
    else {
        error = "unknown command " + command;
        return false;
    }
    return ParseConvertOptions(argc, argv, 2, line, error);
}

std::string UsageText() {
    return "Usage:\n"
           "  velquist list ARCHIVE.olm...\n"
           "      Prints each archive's folder tree: path, kind and item count.\n"
           "  velquist convert ARCHIVE.olm... --format " +
           FormatNames() +
           " --output DIR\n"
           "                   [--folder PATH]... [--merge-contacts] [--merge-calendar]\n"
           "      Converts all folders, or only the named ones and their subfolders, into\n"
           "      DIR/Converted Data, with a \"Detailed Conversion Report.txt\" beside them.\n"
           "      PATH is a folder path as `list` prints it. Ctrl-C cancels; what was\n"
           "      written so far stays complete.\n"
           "  velquist --help | --version\n"
           "\n"
           "Exit status: 0 success, 1 cancelled, 2 failed, 3 completed with failed items,\n"
           "64 wrong arguments.\n";
}

}  // namespace velquist_cli
