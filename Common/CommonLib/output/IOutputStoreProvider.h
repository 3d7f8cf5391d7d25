#pragma once
// The output side of a conversion run and what a run returns. A provider
// creates its output stores on demand and answers, for each source item, the
// folder of those stores to write it into.
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetFolder.h"
#include "assets/IAssetStore.h"

namespace KorvaneMIMEEngineCommon {

class IProgressPresenter;
class ILogger;

// How a run ended; also what the report window and the command-line
// converter's exit status show.
enum ConversionStatus : int {
    ConversionStatusSuccess = 0,
    ConversionStatusCancelled = 1,
    // The run could not go on (an iterator that cannot begin, an exception,
    // a source that asks to abandon the run).
    ConversionStatusFailed = 2,
    // The run went through, but some items did not make it into the output.
    ConversionStatusCompletedWithFailedItems = 3,
};

struct ConversionResult {
    int status = ConversionStatusSuccess;  // a ConversionStatus
    int64_t processedCount = 0;            // items written
    int64_t failedCount = 0;               // items that failed, all causes
    int64_t skippedCount = 0;              // items a target folder skipped
    int64_t placedElsewhereCount = 0;      // output folders made higher up than their source folder
    // Archives given for the run that could not be read, or that hold
    // nothing to convert: none of their items are in the failed count,
    // since nothing of them could be counted.
    int64_t unconvertedArchiveCount = 0;
};

// Raises status to newStatus unless status already says something at least
// as grave; during a run a status only ever gets graver, in the order
// success < completed with failed items < cancelled < failed.
void RaiseConversionStatus(int& status, int newStatus);

// Adds one store's run to the result of a whole export: every count summed,
// the status raised. The export's totals (the report's closing lines, the
// command line's and the application's) all come from here, so a count added
// to ConversionResult is added here too.
void AddStoreResult(ConversionResult& run, const ConversionResult& store);

class IOutputStoreProvider {
public:
    virtual ~IOutputStoreProvider() = default;
    // The folder to write the asset into, or empty when it has no place in
    // the output. The same place always yields the same folder object, since
    // the driver compares target folders by identity. useDefaultFolder asks
    // for the output store's default folder of the asset's kind instead of a
    // mirror of the source folder.
    virtual boost::shared_ptr<IAssetFolderMutable> GetTargetFolder(boost::shared_ptr<IAssetFolder> sourceFolder,
                                                                   boost::shared_ptr<IAsset> asset,
                                                                   bool useDefaultFolder) = 0;
    // The output stores created so far.
    virtual std::vector<boost::shared_ptr<IAssetStore>> GetOutputStores() = 0;
    // Closes every output store created so far; they stay referenced.
    virtual int CloseOutputStores(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ILogger> logger) = 0;
};

}  // namespace KorvaneMIMEEngineCommon
