#pragma once
// The export job without any user interface: makes the unique "Converted
// Data" folder, converts the selected folders store by store (one uniquely
// named folder and one output store provider per source store), writes the
// "Detailed Conversion Report.txt" and answers the outcome. The desktop
// application and the command-line converter both call RunExportJob.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetFolder.h"
#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "output/IOutputStoreProvider.h"

namespace KorvaneMIMEEngineCommon {

// What the user chose besides the format and the folders.
struct ExportOptions {
    bool mergeContacts = false;  // all contacts of a folder in one vCard file
    bool mergeCalendar = false;  // all events of a folder in one iCalendar file
};

// One output format. The table of formats is the one place that knows them;
// a new format is one more row.
struct OutputFormatInfo {
    int number;        // export numbering (the application's format control)
    const char* name;  // command-line name
    const wchar_t* displayName;
    const char* importGuide;  // bundle resource of the import guide; "" when none
    // The provider for one source store, with rootDir as that store's folder.
    boost::shared_ptr<IOutputStoreProvider> (*makeProvider)(const std::string& rootDir, const ExportOptions& options);
};

// Every format, in export numbering order.
const std::vector<OutputFormatInfo>& OutputFormats();
// The format of an export number; any unknown number is EML without guide.
OutputFormatInfo FindOutputFormat(int number);
// The format of a command-line name, or null.
const OutputFormatInfo* FindOutputFormatByName(const std::string& name);

struct ExportJobSettings {
    std::string chosenFolder;  // UTF-8; "Converted Data" is made inside it
    int outputFormat = 2;      // export numbering
    ExportOptions options;
    // The folders to convert, in selection order; grouped by store in the
    // order each store first appears.
    std::vector<boost::shared_ptr<IAssetFolder>> selectedFolders;
};

struct ExportJobResult {
    // False when "Converted Data" could not be made; then errorMessage holds
    // the text to show and nothing else happened.
    bool started = false;
    std::string errorMessage;
    std::string outputFolder;  // the "Converted Data" folder actually used
    std::string reportPath;    // its "Detailed Conversion Report.txt"
    // The gravest status of the stores converted; an empty selection gives 0.
    int status = ConversionStatusSuccess;
    // Counts summed over the stores converted.
    ConversionResult totals;
    std::wstring briefReport;  // the report's in-memory copy
    std::string importGuide;   // the format's guide ("" when none); not opened here
};

// Runs the whole export on the caller's thread. presenter and cancel may be
// empty. Never throws.
ExportJobResult RunExportJob(const ExportJobSettings& settings, boost::shared_ptr<IProgressPresenter> presenter,
                             boost::shared_ptr<ICancelable> cancel);

}  // namespace KorvaneMIMEEngineCommon
