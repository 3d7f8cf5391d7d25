#include "output/ExportJob.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "core/KVFileSystem.h"
#include "core/KVUtilities.h"
#include "core/KorvaneLogger.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"
#include "output/ConversionDriver.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const char kConvertedDataName[] = "Converted Data";
const char kReportFileName[] = "Detailed Conversion Report.txt";

std::string FormatSaveError(const std::string& path) {
    return "Failed to save converted data at following path:\n\n" + path +
           "\n\nThis may happen if you do not have permission to save in this location.";
}

// The selection grouped by source store, stores in order of first appearance.
struct StoreGroup {
    boost::shared_ptr<IAssetStore> store;
    std::vector<boost::shared_ptr<IAssetFolder>> folders;
};

std::vector<StoreGroup> GroupByStore(const std::vector<boost::shared_ptr<IAssetFolder>>& selection) {
    std::vector<StoreGroup> groups;
    std::map<boost::shared_ptr<IAssetStore>, std::size_t> index;
    for (const boost::shared_ptr<IAssetFolder>& folder : selection) {
        if (!folder) continue;
        boost::shared_ptr<IAssetStore> store = folder->GetStore();
        auto found = index.find(store);
        if (found == index.end()) {
            found = index.insert(std::make_pair(store, groups.size())).first;
            groups.push_back(StoreGroup{store, {}});
        }
        groups[found->second].folders.push_back(folder);
    }
    return groups;
}

// The folders and items the progress counts to.
void CountSelection(const std::vector<StoreGroup>& groups, int64_t& folderTotal, int64_t& itemTotal) {
    for (const StoreGroup& group : groups) {
        for (const boost::shared_ptr<IAssetFolder>& folder : group.folders) {
            ++folderTotal;
            const int64_t count = folder->GetAssetCount();
            if (count >= 0) itemTotal = AddItemCounts(itemTotal, count);
        }
    }
}

// The stores of the selection that hold nothing to convert (a ZIP of other
// files, one cut before its first folder) leave the groups: like the
// archives that could not be opened they get a block saying why, but no
// folder of their own below "Converted Data". Returns all the archives not
// converted, each placed among the groups that stay as the selection and the
// positions given place it.
std::vector<UnreadableArchive> SetAsideArchivesNotConverted(std::vector<StoreGroup>& groups,
                                                            std::vector<UnreadableArchive> unreadable) {
    std::stable_sort(unreadable.begin(), unreadable.end(),
                     [](const UnreadableArchive& a, const UnreadableArchive& b) { return a.position < b.position; });
    std::vector<UnreadableArchive> notConverted;
    std::vector<StoreGroup> kept;
    auto given = unreadable.begin();
    const auto placeGivenUpTo = [&](std::size_t position) {
        for (; given != unreadable.end() && given->position <= position; ++given) {
            notConverted.push_back(*given);
            notConverted.back().position = kept.size();
        }
    };
    for (std::size_t position = 0; position < groups.size(); ++position) {
        placeGivenUpTo(position);
        StoreGroup& group = groups[position];
        const std::wstring nothing = group.store ? NothingToConvertText(*group.store) : std::wstring();
        if (nothing.empty()) {
            kept.push_back(std::move(group));
            continue;
        }
        UnreadableArchive archive;
        archive.path = group.store->GetPath();
        archive.position = kept.size();
        archive.nothingToConvert = nothing;
        notConverted.push_back(archive);
    }
    placeGivenUpTo(std::numeric_limits<std::size_t>::max());
    groups.swap(kept);
    return notConverted;
}

// The store's own folder below "Converted Data", made now so that a second
// store of the same name gets a name of its own. "" when it cannot be made.
std::string MakeStoreFolder(const std::string& outputFolder, const boost::shared_ptr<IAssetStore>& store) {
    const std::wstring name = MakeSafeFileName(store ? store->GetDisplayName() : std::wstring());
    const std::string path = MakeUniqueOutputPath(outputFolder, name, std::wstring());
    if (path.empty()) return path;
    boost::shared_ptr<KVFileSystem::KVPathTraits> traits = boost::make_shared<KVFileSystem::KVPathTraitsFile>();
    return KVFileSystem::CreateFolderTree(StoragePath(traits, path)) ? path : std::string();
}

// One store's run and whether the report's last closing lines still give
// its outcome: not when the store's run never reached the driver's end, or
// failed after it.
struct StoreRun {
    ConversionResult result;
    bool closingLinesHold = false;
};

// Converts one store's folders. Never throws.
StoreRun ConvertStore(const StoreGroup& group, const std::string& outputFolder, const OutputFormat& format,
                      const ExportOptions& options, int64_t folderTotal, int64_t& folderCounter,
                      boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                      boost::shared_ptr<ILogger> logger) {
    StoreRun run;
    ConversionResult& result = run.result;
    try {
        const std::string storeFolder = MakeStoreFolder(outputFolder, group.store);
        if (storeFolder.empty()) {
            logger->Log(L"ERROR : Failed to create the output folder in " + PathComponentToWide(outputFolder), true,
                        true);
            result.status = ConversionStatusFailed;
            ++result.unconvertedArchiveCount;
            return run;
        }
        if (presenter && group.store) presenter->SetFilePath(PathComponentToWide(group.store->GetPath()));
        boost::shared_ptr<IOutputStoreProvider> provider = format.makeProvider(format, storeFolder, options);
        result =
            ConvertFolders(folderTotal, presenter, group.folders, logger, cancel, provider, 0, true, folderCounter);
        run.closingLinesHold = true;
        provider->CloseOutputStores(presenter, logger);
    } catch (const std::exception& e) {
        logger->Log(L"Exception occurred during conversion - " + UTF8ToWide(e.what()), true, true);
        RaiseConversionStatus(result.status, ConversionStatusFailed);
        run.closingLinesHold = false;
    } catch (...) {
        logger->Log(L"Unknown error occurred during conversion.", true, true);
        RaiseConversionStatus(result.status, ConversionStatusFailed);
        run.closingLinesHold = false;
    }
    return run;
}

// Why an archive is not converted, one sentence: "The file "P" cannot be
// read as an archive: it does not exist." or the store's own.
std::wstring NotConvertedText(const UnreadableArchive& archive) {
    if (!archive.nothingToConvert.empty()) return archive.nothingToConvert;
    return L"The file \"" + PathComponentToWide(archive.path) + L"\" cannot be read as an archive: " + archive.reason +
           L".";
}

// An archive that cannot be converted gets a block of its own, in the brief
// report too: the terminal shows that one, and it must name the archive.
void WriteUnreadableArchive(ILogger& logger, const UnreadableArchive& archive, ConversionResult& totals) {
    WriteStoreHeaderLines(logger, archive.path);
    logger.Log(L"ERROR : " + EscapeControlCharacters(NotConvertedText(archive), false), true, true);
    logger.Log(std::wstring(), true, true);
    ++totals.unconvertedArchiveCount;
    RaiseConversionStatus(totals.status, ConversionStatusFailed);
}

// The archives not converted, in their places among those converted: each
// is written before the first store that came after it. Given in the order
// of their positions (SetAsideArchivesNotConverted).
class UnreadableArchives {
public:
    explicit UnreadableArchives(std::vector<UnreadableArchive> archives) : m_archives(std::move(archives)) {}
    // Those before the store at position, or, with no position, all left.
    void WriteUpTo(ILogger& logger, ConversionResult& totals,
                   std::size_t position = std::numeric_limits<std::size_t>::max()) {
        for (; m_next < m_archives.size() && m_archives[m_next].position <= position; ++m_next)
            WriteUnreadableArchive(logger, m_archives[m_next], totals);
    }

private:
    std::vector<UnreadableArchive> m_archives;
    std::size_t m_next = 0;
};

const char kReportNotWhole[] = "the detailed report could not be written whole (is the disk full?)";

// What the report's closing lines say of a run whose report is not whole.
std::wstring ReportNotWholeOutcome() { return L"Operation failed: " + UTF8ToWide(kReportNotWhole) + L".\r\n"; }

std::wstring WholeRunHeading(std::size_t storeCount) {
    return L"The whole run, " + std::to_wstring(storeCount) + (storeCount == 1 ? L" archive:" : L" archives:");
}

// The report ends with the outcome and totals of the whole run: after one
// store alone its own closing lines are those (storeLinesHold); otherwise
// (several archives, read or not, or lines that no longer hold) the whole
// run's follow under a heading of their own. A report the disk could not take whole (a full disk) fails
// the run: it must not pass for a success whose record is on disk, and its
// closing lines say why, in the brief report at least.
void WriteWholeRunEnd(KorvaneLogger& logger, ExportJobResult& job, bool storeLinesHold) {
    const std::wstring heading = WholeRunHeading(job.storeCount);
    const bool wholeSoFar = logger.IsComplete();
    if (!wholeSoFar) {
        RaiseConversionStatus(job.totals.status, ConversionStatusFailed);
        WriteRunEndLines(logger, job.totals, heading, ReportNotWholeOutcome());
    } else if (!storeLinesHold) {
        WriteRunEndLines(logger, job.totals, heading);
    }
    job.reportComplete = logger.Close();
    if (!job.reportComplete && wholeSoFar) {
        // Lost at the very end: the brief report still says so.
        RaiseConversionStatus(job.totals.status, ConversionStatusFailed);
        WriteRunEndLines(logger, job.totals, heading, ReportNotWholeOutcome(), false);
    }
}

// Something else stands at the name: a folder, a file or a link, found there
// or put there between the look and the making.
bool NameIsTaken(int error) { return error == EEXIST || error == ELOOP || error == ENOTDIR; }

// Makes "Converted Data" (or the next free name) with one mkdir, holds it
// open for the whole run and makes the report in it as a new file. Whatever
// already stands at either name is someone else's, so the next name is
// taken. path is the folder last tried; empty when no folder was made.
std::unique_ptr<KVFileSystem::RunFolder> MakeRunFolder(const std::string& chosenFolder, std::string& path) {
    for (int attempt = 0; attempt < VelquistLimits::kMaxOutputFolderAttempts; ++attempt) {
        path = MakeUniqueOutputPath(chosenFolder, StringToWString(kConvertedDataName), std::wstring());
        if (path.empty()) break;
        // The chosen folder and those above it are the user's: made as asked.
        boost::system::error_code error;
        if (!chosenFolder.empty()) boost::filesystem::create_directories(chosenFolder, error);
        if (error) break;
        std::unique_ptr<KVFileSystem::RunFolder> run = KVFileSystem::RunFolder::Make(path);
        if (!run && NameIsTaken(errno)) continue;
        if (!run) break;
        const std::string report = (boost::filesystem::path(path) / kReportFileName).string();
        if (KVFileSystem::OpenFile(report, KVFileSystem::FileOpening::kNewFile)) return run;
        if (!NameIsTaken(errno)) break;
    }
    return std::unique_ptr<KVFileSystem::RunFolder>();
}

// Not one archive of the run can be converted: nothing is made, and the run
// failed, each archive counted as not converted.
void FailWithoutOutput(ExportJobResult& job, const std::vector<UnreadableArchive>& notConverted) {
    job.nothingToConvert = true;
    job.totals.status = job.status = ConversionStatusFailed;
    job.totals.unconvertedArchiveCount = static_cast<int64_t>(notConverted.size());
    for (const UnreadableArchive& archive : notConverted) {
        if (!job.errorMessage.empty()) job.errorMessage += "\n";
        job.errorMessage += WideToUTF8(EscapeControlCharacters(NotConvertedText(archive), false));
    }
}

}  // namespace

std::string IncompleteReportNotice(const std::string& reportPath) {
    return std::string(kReportNotWhole) + "; what is at\n" + reportPath + "\nis not the complete report of this run";
}

ExportJobResult RunExportJob(const ExportJobSettings& settings, boost::shared_ptr<IProgressPresenter> presenter,
                             boost::shared_ptr<ICancelable> cancel) {
    ExportJobResult job;
    std::vector<StoreGroup> groups = GroupByStore(settings.selectedFolders);
    const std::vector<UnreadableArchive> notConverted =
        SetAsideArchivesNotConverted(groups, settings.unreadableArchives);
    job.storeCount = groups.size() + notConverted.size();
    if (groups.empty() && !notConverted.empty()) {
        FailWithoutOutput(job, notConverted);
        return job;
    }
    // Everything the run writes is reached from this folder's descriptor
    // while it lives: nothing someone else puts in the output is followed.
    const std::unique_ptr<KVFileSystem::RunFolder> runFolder = MakeRunFolder(settings.chosenFolder, job.outputFolder);
    if (!runFolder) {
        job.errorMessage = FormatSaveError(job.outputFolder.empty() ? settings.chosenFolder + "/" + kConvertedDataName
                                                                    : job.outputFolder);
        return job;
    }
    job.started = true;
    job.reportPath = (boost::filesystem::path(job.outputFolder) / kReportFileName).string();
    if (settings.outputReady) settings.outputReady(job);

    const OutputFormat& format = settings.format;
    job.importGuide = format.importGuide;

    int64_t folderTotal = 0, itemTotal = 0;
    CountSelection(groups, folderTotal, itemTotal);
    boost::shared_ptr<KorvaneLogger> logger = boost::make_shared<KorvaneLogger>(job.reportPath, 0, 0);
    if (presenter) presenter->SetOverallTotal(itemTotal);

    int64_t folderCounter = 0;
    bool closingLinesHold = true;
    UnreadableArchives unreadable(notConverted);
    for (std::size_t position = 0; position < groups.size(); ++position) {
        // A cancel heard after the last store's last poll: the next archive
        // is not begun, and the last store's closing lines are not the run's.
        if (cancel && cancel->IsCancelled()) {
            RaiseConversionStatus(job.totals.status, ConversionStatusCancelled);
            closingLinesHold = false;
            break;
        }
        const StoreGroup& group = groups[position];
        unreadable.WriteUpTo(*logger, job.totals, position);
        StoreRun run = ConvertStore(group, job.outputFolder, format, settings.options, folderTotal, folderCounter,
                                    presenter, cancel, logger);
        closingLinesHold = run.closingLinesHold;
        const bool runEnds =
            run.result.status == ConversionStatusCancelled || run.result.status == ConversionStatusFailed;
        // A later store that goes well does not hide the failures of an
        // earlier one.
        AddStoreResult(job.totals, run.result);
        if (runEnds) break;
    }
    // Known before the run began: said even when it ended early.
    unreadable.WriteUpTo(*logger, job.totals);
    WriteWholeRunEnd(*logger, job, closingLinesHold && job.storeCount <= 1 && notConverted.empty());
    job.status = job.totals.status;
    job.briefReport = logger->GetMemoryLog();
    return job;
}

}  // namespace KorvaneMIMEEngineCommon
