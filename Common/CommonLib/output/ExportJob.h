#pragma once
// The export job without any user interface: makes the unique "Converted
// Data" folder, converts the selected folders store by store (one uniquely
// named folder and one output store provider per source store), writes the
// "Detailed Conversion Report.txt" and answers the outcome. The desktop
// application and the command-line converter both call RunExportJob.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetFolder.h"
#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/KorvaneLogger.h"
#include "output/IOutputStoreProvider.h"
#include "output/OutputFormats.h"

namespace KorvaneMIMEEngineCommon {

struct ExportJobResult;

// An archive given for the run that cannot be converted at all: it could not
// be opened, or it opened but holds nothing to convert. It has no folders to
// select, yet it is one of the run's archives: the report gives it a block
// with the reason, no output folder is made for it, and the run does not
// pass for a success.
struct UnreadableArchive {
    std::string path;     // as given, UTF-8
    std::wstring reason;  // why it cannot be read: "it does not exist"
    // How many of the run's readable archives come before it: the stores of
    // the selection, counted in the order the selection first names them.
    std::size_t position = 0;
    // For a file that opened but holds nothing to convert, the store's own
    // sentence, said instead of the reason ("The file "P" holds no Outlook
    // for Mac folders.").
    std::wstring nothingToConvert;
};

struct ExportJobSettings {
    std::string chosenFolder;  // UTF-8; "Converted Data" is made inside it
    // The row of the chosen format (OutputFormats.h); EML unless set.
    OutputFormat format = FindOutputFormatByNumber(2);
    ExportOptions options;
    // The folders to convert, in selection order; grouped by store in the
    // order each store first appears. A store that holds nothing to convert
    // (NothingToConvertText) is taken as an archive that cannot be converted.
    std::vector<boost::shared_ptr<IAssetFolder>> selectedFolders;
    // The archives given that could not be opened, in the order given.
    std::vector<UnreadableArchive> unreadableArchives;
    // Called on the job's thread once "Converted Data" exists and before any
    // store is converted (outputFolder and reportPath are set); the desktop
    // application shows its progress sheet then, and never when the folder
    // could not be made.
    std::function<void(const ExportJobResult&)> outputReady;
};

struct ExportJobResult {
    // False when nothing was made: "Converted Data" could not be made, or not
    // one archive of the run can be converted (nothingToConvert; the status
    // then says the run failed and totals count the archives). errorMessage
    // holds the text to show, and nothing else happened.
    bool started = false;
    bool nothingToConvert = false;
    std::string errorMessage;
    std::string outputFolder;  // the "Converted Data" folder actually used
    std::string reportPath;    // its "Detailed Conversion Report.txt"
    // False when the report could not be written whole (a full disk): the
    // file is then not the run's record, and the status says the run failed.
    bool reportComplete = true;
    // The gravest status of the stores converted (failed when the report is
    // not complete, or when an archive given could not be read or holds
    // nothing to convert); an empty selection gives 0.
    int status = ConversionStatusSuccess;
    // The whole run's result: the stores' counts summed (AddStoreResult) and
    // the status above.
    ConversionResult totals;
    // The archives of the run: the source stores selected and the archives
    // that could not be read.
    std::size_t storeCount = 0;
    MemoryLogPieces briefReport;  // the report's in-memory copy, in its pieces
    std::string importGuide;      // the format's guide ("" when none); not opened here
};

// Said wherever a run's report is not whole: "the detailed report could not
// be written whole (is the disk full?); what is at\n<path>\nis not the
// complete report of this run".
std::string IncompleteReportNotice(const std::string& reportPath);

// Runs the whole export on the caller's thread. presenter and cancel may be
// empty. Never throws.
ExportJobResult RunExportJob(const ExportJobSettings& settings, boost::shared_ptr<IProgressPresenter> presenter,
                             boost::shared_ptr<ICancelable> cancel);

}  // namespace KorvaneMIMEEngineCommon
