#pragma once
// One conversion run: walks the source folders and their items, asks the
// output store provider for each item's target folder, writes the item there,
// counts the answer, steps the progress and polls for cancellation, and
// writes the conversion report as it goes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetFolder.h"
#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/KorvaneLogger.h"
#include "output/IOutputStoreProvider.h"

namespace KorvaneMIMEEngineCommon {

// Converts sourceFolders in order. totalFolders is the number shown after the
// slash of the overall label; folderCounter (owned by the caller, so it runs
// on across the stores of one export) goes up by one as each folder begins.
// presenter, logger and cancel may be empty; provider is required.
// iteratorOptions goes unchanged to every CreateAssetIterator; mirrorFolders
// keeps the source folder structure (its negation is the provider's
// useDefaultFolder). Never throws: whatever goes wrong ends up in the report
// and the returned status.
ConversionResult ConvertFolders(const int64_t& totalFolders, boost::shared_ptr<IProgressPresenter> presenter,
                                const std::vector<boost::shared_ptr<IAssetFolder>>& sourceFolders,
                                boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                                boost::shared_ptr<IOutputStoreProvider> provider, int iteratorOptions,
                                bool mirrorFolders, int64_t& folderCounter);

// The two lines that begin a source store's block in the report, brief and
// file: a rule of U+25A0 and "Processing Content From: " with its path.
void WriteStoreHeaderLines(ILogger& logger, const std::string& storePath);

// The closing lines of a run, in the brief report and (with toFile) in the
// file: a rule of U+25A0, the heading when there is one, the outcome line of
// result.status (or outcome, when given) and the totals. Every run of the
// driver ends with them; the export job writes the whole export's after
// several stores, and when its report is not whole.
void WriteRunEndLines(ILogger& logger, const ConversionResult& result, const std::wstring& heading = std::wstring(),
                      const std::wstring& outcome = std::wstring(), bool toFile = true);

}  // namespace KorvaneMIMEEngineCommon
