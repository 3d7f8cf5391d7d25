#pragma once
// The output formats, one row each: the one place that knows a format's
// command-line name, its export number, the store type its mail goes into,
// its provider and its import guide. The command-line converter, the export
// job (RunExportJob) and the desktop application's format pop-up all read
// these rows, and the row chosen is what travels down to the provider. A new
// output format is one more row here (docs/ARCHITECTURE.md says what else).
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "output/IOutputStoreProvider.h"

namespace KorvaneMIMEEngineCommon {

// What the user chose besides the format and the folders.
struct ExportOptions {
    bool mergeContacts = false;  // all contacts of a folder in one vCard file
    bool mergeCalendar = false;  // all events of a folder in one iCalendar file
};

struct OutputFormat;

// Makes a format's provider for one source store, with rootDir as that
// store's own output folder. Creates nothing on disk.
typedef boost::shared_ptr<IOutputStoreProvider> (*OutputProviderFactory)(const OutputFormat& format,
                                                                         const std::string& rootDir,
                                                                         const ExportOptions& options);

struct OutputFormat {
    // Export numbering: 0 Apple Mail mailboxes, 1 Entourage archive package,
    // 2 EML message files, 3 MBOX mailboxes. The desktop application's format
    // control and its saved choice use these numbers.
    int exportNumber;
    const char* name;            // as `velquist convert --format` takes it
    const wchar_t* displayName;  // the format's title in a format pop-up
    int storeType;               // the StoreType of the store the mail goes into
    const char* importGuide;     // file name of the format's import guide; "" when none
    OutputProviderFactory makeProvider;
};

// Every format, in export-number order: what a format pop-up lists.
const std::vector<OutputFormat>& OutputFormats();

// The format of a command-line name, or null when there is none.
const OutputFormat* FindOutputFormatByName(const std::string& name);

// The format of an export number. Any number outside the table stands for EML
// message files without an import guide (that row's exportNumber is -1).
const OutputFormat& FindOutputFormatByNumber(int exportNumber);

}  // namespace KorvaneMIMEEngineCommon
