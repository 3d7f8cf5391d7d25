#include "output/ConversionDriver.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string>

#include "assets/AssetBases.h"
#include "core/KVAppInfo.h"
#include "core/KVUtilities.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/SystemTimeZones.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const std::size_t kRuleLength = 70;
const wchar_t kStoreRule = L'\u25A0';

std::wstring Rule(wchar_t c) { return std::wstring(kRuleLength, c); }

std::wstring Number(int64_t n) { return std::to_wstring(static_cast<long long>(n)); }

// A one-line text from outside (a path, a folder or item name, a note naming
// an entry) inside a report line: the logger escapes every control character
// but the CR LF that ends a line, so a CR LF of the archive's own is escaped
// here, where it is known to be none of the report's.
std::wstring Shown(const std::wstring& outside) { return EscapeControlCharacters(outside, false); }

// Store paths are UTF-8 by contract, but a file name on disk may be any bytes;
// a report line must not end the run over that.
std::wstring StorePathOf(const boost::shared_ptr<IAssetStore>& store) {
    return store ? PathComponentToWide(store->GetPath()) : std::wstring();
}

std::wstring SupportAddress() {
    boost::shared_ptr<IAppInfo> info = GetAppInfoHolder();
    return info ? UTF8ToWide(info->GetSupportEmail()) : std::wstring();
}

// "5 tasks, 1 note, 2 contact groups": the count of each kind, in the order
// of the kinds; empty when there is nothing.
std::wstring UnconvertedText(const std::vector<UnconvertedDocument>& documents) {
    int64_t counts[3] = {0, 0, 0};
    for (const UnconvertedDocument& document : documents)
        if (document.kind >= 0 && document.kind < 3) counts[document.kind] += document.itemCount;
    std::wstring text;
    for (int kind = 0; kind < 3; ++kind) {
        if (counts[kind] == 0) continue;
        if (!text.empty()) text += L", ";
        text += Number(counts[kind]) + L" " + UTF8ToWide(UnconvertedKindName(kind, counts[kind] != 1));
    }
    return text;
}

int StatusRank(int status) {
    switch (status) {
        case ConversionStatusSuccess: return 0;
        case ConversionStatusCompletedWithFailedItems: return 1;
        case ConversionStatusCancelled: return 2;
        default: return 3;  // failed, and anything unknown
    }
}

// How the driver treats each answer of AddAsset.
enum AnswerClass { kAnswerWritten, kAnswerFailed, kAnswerSkipped, kAnswerRetry, kAnswerError };

AnswerClass ClassifyAnswer(int status) {
    switch (status) {
        case AddAssetStatusWritten: return kAnswerWritten;
        case AddAssetStatusFailed: return kAnswerFailed;
        case AddAssetStatusSkipped: return kAnswerSkipped;
        case AddAssetStatusRetry: return kAnswerRetry;
        default: return kAnswerError;  // 3, 4 and every unknown value
    }
}

class ConversionRun {
public:
    ConversionRun(const int64_t& totalFolders, boost::shared_ptr<IProgressPresenter> presenter,
                  boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                  boost::shared_ptr<IOutputStoreProvider> provider, int iteratorOptions, bool mirrorFolders,
                  int64_t& folderCounter)
        : m_totalFolders(totalFolders),
          m_presenter(presenter),
          m_logger(logger),
          m_cancel(cancel),
          m_provider(provider),
          m_iteratorOptions(iteratorOptions),
          m_mirrorFolders(mirrorFolders),
          m_folderCounter(folderCounter) {}

    ConversionResult Run(const std::vector<boost::shared_ptr<IAssetFolder>>& sourceFolders);

private:
    enum FolderOutcome { kGoOn, kEndRun };

    FolderOutcome ConvertFolder(const boost::shared_ptr<IAssetFolder>& folder);
    void WriteStoreHeaderIfNew(const boost::shared_ptr<IAssetFolder>& folder);
    void WriteOpeningNotes(const boost::shared_ptr<IAssetStore>& store);
    void WriteStoreNotes(const std::vector<StoreOpeningNote>& notes);
    void WriteFolderHeader(const boost::shared_ptr<IAssetFolder>& folder);
    void ReadCurrentTotal(const boost::shared_ptr<IAssetFolder>& folder, const boost::shared_ptr<IAssetIterator>& it);
    // Handles the iterator's current item; false leaves the item loop.
    bool HandleItem(const boost::shared_ptr<IAssetFolder>& folder, const boost::shared_ptr<IAssetIterator>& it);
    int ReportLostParts(IAsset& asset, const std::wstring& summary);
    void ReportNotes(IAsset& asset, const std::wstring& summary, bool failed);
    void CountAnswer(int answer, const std::wstring& summary);
    // Items of the current folder that failed, however they failed.
    void CountFailedItems(int64_t count);
    // Every error line goes to the report window as well as the file: a
    // loss said only in the file is one the user is not shown.
    void LogError(const std::wstring& text) { Log(L"ERROR : " + text, true, true); }
    void StepAndAdvance(const boost::shared_ptr<IAssetIterator>& it, int64_t units);
    void WritePlacementNotes(const boost::shared_ptr<IAssetFolderMutable>& target);
    void SwitchTarget(const boost::shared_ptr<IAssetFolderMutable>& target,
                      const boost::shared_ptr<IAssetFolder>& source);
    void EndCurrentTarget(const boost::shared_ptr<IAssetFolder>& source);
    void EndCurrentTargetAfterException(const boost::shared_ptr<IAssetFolder>& source);
    void WriteFolderEnd(const boost::shared_ptr<IAssetFolder>& folder);
    void WriteRunEnd();
    void WriteZoneRulesNotes();
    void ReportException(const std::wstring& line);
    void Raise(int status) { RaiseConversionStatus(m_result.status, status); }
    void Log(const std::wstring& text, bool brief, bool file) {
        if (m_logger) m_logger->Log(text, brief, file);
    }

    const int64_t& m_totalFolders;
    boost::shared_ptr<IProgressPresenter> m_presenter;
    boost::shared_ptr<ILogger> m_logger;
    boost::shared_ptr<ICancelable> m_cancel;
    boost::shared_ptr<IOutputStoreProvider> m_provider;
    int m_iteratorOptions;
    bool m_mirrorFolders;
    int64_t& m_folderCounter;

    ConversionResult m_result;
    bool m_haveStore = false;
    boost::shared_ptr<IAssetStore> m_previousStore;
    std::set<boost::shared_ptr<IAssetStore>> m_notedStores;
    std::vector<boost::shared_ptr<IAssetStore>> m_storesInOrder;  // the same, in the order met
    boost::shared_ptr<IAssetFolderMutable> m_currentTarget;
    int64_t m_folderProcessed = 0;
    int64_t m_folderFailed = 0;
    int64_t m_folderSkipped = 0;
    int m_sameItemRetries = 0;
    bool m_abandonRun = false;
    // Items that asked the provider for a target folder, and those it gave one.
    int64_t m_mappingAsked = 0;
    int64_t m_mappingGiven = 0;
    // Zones taken by rules other than the zone database's, said this run.
    std::set<std::wstring> m_zoneNotes;
};

ConversionResult ConversionRun::Run(const std::vector<boost::shared_ptr<IAssetFolder>>& sourceFolders) {
    // Without the machine's zone database, wall clocks and zone definitions
    // come from ICU's older rules: said once, before anything is written.
    const std::string zoneNote = SystemZoneDatabaseNote();
    if (!zoneNote.empty()) Log(L"WARNING : " + UTF8ToWide(zoneNote) + L".", true, true);
    WriteZoneRulesNotes();
    for (const boost::shared_ptr<IAssetFolder>& folder : sourceFolders) {
        FolderOutcome outcome = kEndRun;
        try {
            outcome = ConvertFolder(folder);
        } catch (const std::exception& e) {
            ReportException(L"Exception occurred during conversion - " + UTF8ToWide(e.what()));
            EndCurrentTargetAfterException(folder);
        } catch (...) {
            ReportException(L"Unknown error occurred during conversion.");
            EndCurrentTargetAfterException(folder);
        }
        if (outcome == kEndRun) break;
    }
    // Nothing of the selection found a place in the output: the run wrote
    // nothing and must not pass for one that only skipped a few items.
    if (m_mappingAsked > 0 && m_mappingGiven == 0) Raise(ConversionStatusFailed);
    try {
        WriteRunEnd();
    } catch (...) {
        // The result still tells the caller how the run went.
        Raise(ConversionStatusFailed);
    }
    return m_result;
}

ConversionRun::FolderOutcome ConversionRun::ConvertFolder(const boost::shared_ptr<IAssetFolder>& folder) {
    if (!folder) return kGoOn;
    // Polled per folder as well as per item: a selection of many empty
    // folders has no item to poll at, and a folder not begun gets no block.
    if (m_cancel && m_cancel->IsCancelled()) {
        Raise(ConversionStatusCancelled);
        return kEndRun;
    }
    WriteStoreHeaderIfNew(folder);
    WriteFolderHeader(folder);
    ++m_folderCounter;
    if (m_presenter) {
        m_presenter->SetOverallLabel(L"Overall: Folders [ " + Number(m_folderCounter) + L" / " +
                                     Number(m_totalFolders) + L" ]");
        m_presenter->SetOverallFolders(m_folderCounter, m_totalFolders);
    }

    boost::shared_ptr<IAssetIterator> it =
        folder->CreateAssetIterator(m_iteratorOptions, m_presenter, m_cancel, m_logger);
    if (!it) return kGoOn;
    if (it->Begin() != 0) {
        Raise(ConversionStatusFailed);
        return kEndRun;
    }
    if (m_presenter) ReadCurrentTotal(folder, it);

    m_folderProcessed = m_folderFailed = m_folderSkipped = 0;
    m_sameItemRetries = 0;
    m_currentTarget.reset();
    while (it->HasNext()) {
        if (!HandleItem(folder, it)) break;
    }
    EndCurrentTarget(folder);
    WriteFolderEnd(folder);
    if (m_result.status == ConversionStatusCancelled || m_abandonRun) return kEndRun;
    return kGoOn;
}

void ConversionRun::WriteStoreHeaderIfNew(const boost::shared_ptr<IAssetFolder>& folder) {
    boost::shared_ptr<IAssetStore> store = folder->GetStore();
    if (m_haveStore && store == m_previousStore) return;
    if (m_logger) WriteStoreHeaderLines(*m_logger, store ? store->GetPath() : std::string());
    if (store) {
        const std::wstring left = UnconvertedText(store->GetUnconvertedDocuments());
        if (!left.empty()) Log(L"Not converted: " + left, true, true);
        WriteOpeningNotes(store);
    }
    if (m_presenter) m_presenter->SetFilePath(StorePathOf(store));
    m_previousStore = store;
    m_haveStore = true;
}

// Once per store, however often its folders come back: what was damaged in
// the source, and what of it could not be taken in (failed items).
void ConversionRun::WriteOpeningNotes(const boost::shared_ptr<IAssetStore>& store) {
    if (!m_notedStores.insert(store).second) return;
    m_storesInOrder.push_back(store);
    WriteStoreNotes(store->GetOpeningNotes());
}

// Each note a line: plain, a warning, or an error for items lost, which
// count as failed (one at least: every error line is a loss counted).
void ConversionRun::WriteStoreNotes(const std::vector<StoreOpeningNote>& notes) {
    for (const StoreOpeningNote& note : notes) {
        if (!note.itemsLost) {
            Log((note.warning ? L"WARNING : " : L"") + Shown(note.text), false, true);
            continue;
        }
        LogError(Shown(note.text));
        m_result.failedCount = AddItemCounts(m_result.failedCount, LostItemsCounted(note));
        Raise(ConversionStatusCompletedWithFailedItems);
    }
}

void ConversionRun::WriteFolderHeader(const boost::shared_ptr<IAssetFolder>& folder) {
    Log(Rule(L'='), true, true);
    Log(L"Begin processing Folder: " + Shown(folder->GetPath()), true, true);
    Log(Rule(L'='), false, true);
}

// A folder whose count cannot be read is still converted (only the progress
// display lacks its total), so no item is lost over a missing number.
void ConversionRun::ReadCurrentTotal(const boost::shared_ptr<IAssetFolder>& folder,
                                     const boost::shared_ptr<IAssetIterator>& it) {
    int64_t count = 0;
    if (it->GetItemCount(count) != 0) {
        LogError(L"Failed to retrieve Unit count for this folder.");
        count = 0;
    }
    m_presenter->SetCurrentTotal(count);
    m_presenter->SetCurrentLabel(L"Folder: " + folder->GetDisplayName(true));
}

bool ConversionRun::HandleItem(const boost::shared_ptr<IAssetFolder>& folder,
                               const boost::shared_ptr<IAssetIterator>& it) {
    boost::shared_ptr<IAssetQueryResult> query = it->GetCurrent();
    boost::shared_ptr<IAsset> asset = query ? query->GetAsset() : boost::shared_ptr<IAsset>();
    if (m_cancel && m_cancel->IsCancelled()) {
        Raise(ConversionStatusCancelled);
        return false;
    }
    const int queryStatus = query ? query->GetStatus() : static_cast<int>(AssetQueryStatusNoItem);
    if (queryStatus != AssetQueryStatusOK || !asset) {
        // An unreadable item is a failed item (a document's failure all the
        // items it holds); only a source that asks for it ends the run.
        const std::string itemName = query ? query->GetItemName() : std::string();
        const std::wstring refusal = query ? query->GetRefusal() : std::wstring();
        if (!refusal.empty()) {
            LogError(Shown(refusal));
        } else {
            LogError(
                L"Failed to retrieve item from data source. Please check if backup location is accessible "
                L"or network issue in case backup is stored at cloud." +
                (itemName.empty() ? std::wstring() : L" Item: " + Shown(PathComponentToWide(itemName))));
        }
        CountFailedItems(query ? std::max<int64_t>(1, query->GetFailedItemCount()) : 1);
        it->Increment();
        m_sameItemRetries = 0;
        if (queryStatus == AssetQueryStatusAbandonFolder) {
            Raise(ConversionStatusFailed);
            m_abandonRun = true;
            return false;
        }
        return true;
    }
    if (query->GetFilterStatus() == AssetFilterStatusSkip) {
        it->Increment();
        m_sameItemRetries = 0;
        return true;
    }

    const std::wstring summary = asset->GetSummary();
    if (m_presenter) m_presenter->SetMessage(summary);
    Log(summary, false, true);
    Log(std::wstring(), false, true);

    const int64_t units = static_cast<int64_t>(query->GetProgressUnits());
    boost::shared_ptr<IAssetFolderMutable> target = m_provider
                                                        ? m_provider->GetTargetFolder(folder, asset, !m_mirrorFolders)
                                                        : boost::shared_ptr<IAssetFolderMutable>();
    ++m_mappingAsked;
    if (target) ++m_mappingGiven;
    if (!target) {
        Log(L"Failed to map this folder for current asset.", false, true);
        CountFailedItems(1);
        StepAndAdvance(it, units);
        return true;
    }
    WritePlacementNotes(target);
    if (target != m_currentTarget) SwitchTarget(target, folder);

    AddAssetResult answer = target->AddAsset(asset, m_presenter, m_logger, m_cancel, query->GetItemName());
    if (ClassifyAnswer(answer.status) == kAnswerRetry) {
        if (++m_sameItemRetries <= VelquistLimits::kMaxSameItemWriteRetries) return true;  // same item again
        // Said apart from the general error line: the item was refused by our
        // bound on retries, not by anything wrong in it.
        LogError(L"The target folder asked to write this item again more than " +
                 Number(VelquistLimits::kMaxSameItemWriteRetries) + L" times (the limit); it was given up. Item: " +
                 ItemOnOneLine(summary));
        answer.status = AddAssetStatusError;
    }
    const bool failed = answer.status != AddAssetStatusWritten && answer.status != AddAssetStatusSkipped;
    if (answer.status == AddAssetStatusWritten) answer.status = ReportLostParts(*asset, summary);
    CountAnswer(answer.status, summary);
    ReportNotes(*asset, summary, failed);
    WriteZoneRulesNotes();
    StepAndAdvance(it, units);
    return true;
}

// What the item's outputs left out of it (values the source holds nothing
// usable for): a warning naming the item, which stays written and counted
// as it was; for an item that was not written, the reason, as an error.
void ConversionRun::ReportNotes(IAsset& asset, const std::wstring& summary, bool failed) {
    const std::vector<std::wstring> notes = asset.GetReportNotes();
    if (notes.empty()) return;
    const std::wstring item = ItemOnOneLine(summary);
    for (const std::wstring& note : notes) {
        if (failed)
            LogError(note + L". Item: " + item);
        else
            Log(L"WARNING : " + note + L". Item: " + item, false, true);
    }
}

// An item written without some of its parts did not come out whole: each
// loss gets an error line naming the item, and the item counts as failed
// (what was written stays).
int ConversionRun::ReportLostParts(IAsset& asset, const std::wstring& summary) {
    const std::vector<std::wstring> lost = asset.GetLostParts();
    if (lost.empty()) return AddAssetStatusWritten;
    const std::wstring item = ItemOnOneLine(summary);
    for (const std::wstring& part : lost) LogError(Shown(part) + L". The rest of the item was written: " + item);
    return AddAssetStatusFailed;
}

void ConversionRun::CountAnswer(int answer, const std::wstring& summary) {
    switch (ClassifyAnswer(answer)) {
        case kAnswerWritten:
            ++m_result.processedCount;
            ++m_folderProcessed;
            break;
        case kAnswerFailed: CountFailedItems(1); break;
        case kAnswerRetry:
        case kAnswerError:
            // Named here, as the report window shows this line without the
            // item's summary above it.
            LogError(L"Error occurred while converting this item. Item: " + ItemOnOneLine(summary) + L"\r\n");
            CountFailedItems(1);
            break;
        case kAnswerSkipped:
            ++m_result.skippedCount;
            ++m_folderSkipped;
            break;
    }
}

void ConversionRun::CountFailedItems(int64_t count) {
    m_result.failedCount = AddItemCounts(m_result.failedCount, count);
    m_folderFailed = AddItemCounts(m_folderFailed, count);
    Raise(ConversionStatusCompletedWithFailedItems);
}

void ConversionRun::StepAndAdvance(const boost::shared_ptr<IAssetIterator>& it, int64_t units) {
    if (m_presenter) m_presenter->Step(units);
    it->Increment();
    m_sameItemRetries = 0;
}

// A folder that had to be made elsewhere still holds all its items; the
// report says where it went, once.
void ConversionRun::WritePlacementNotes(const boost::shared_ptr<IAssetFolderMutable>& target) {
    boost::shared_ptr<IAssetStore> store = target->GetStore();
    if (!store) return;
    for (const FolderPlacementNote& note : store->TakeFolderPlacementNotes()) {
        Log((note.pathTooLong ? L"Folder placed elsewhere, its full path would be too long: "
                              : L"Folder placed elsewhere, it could not be made in its place: ") +
                note.sourcePath + L" saved in " + StorePathOf(store) + note.targetPath,
            false, true);
        ++m_result.placedElsewhereCount;
    }
}

void ConversionRun::SwitchTarget(const boost::shared_ptr<IAssetFolderMutable>& target,
                                 const boost::shared_ptr<IAssetFolder>& source) {
    EndCurrentTarget(source);
    // Cleared first: if BeginAddAssets throws, the folder was never begun
    // and must not be ended.
    m_currentTarget.reset();
    target->BeginAddAssets(source, m_presenter, m_logger);
    m_currentTarget = target;
}

void ConversionRun::EndCurrentTarget(const boost::shared_ptr<IAssetFolder>& source) {
    if (!m_currentTarget) return;
    boost::shared_ptr<IAssetFolderMutable> target = m_currentTarget;
    m_currentTarget.reset();
    target->EndAddAssets(source, m_presenter, m_logger);
    Log(Rule(L'-'), false, true);
    Log(L"Saved As: " + Shown(StorePathOf(target->GetStore()) + target->GetPath()), false, true);
    Log(std::wstring(), true, true);
}

// A begun target folder is always ended, so a single-file calendar or an
// mbox gets its closing lines even when the run stops on an exception.
void ConversionRun::EndCurrentTargetAfterException(const boost::shared_ptr<IAssetFolder>& source) {
    try {
        EndCurrentTarget(source);
    } catch (const std::exception& e) {
        ReportException(L"Exception occurred during conversion - " + UTF8ToWide(e.what()));
    } catch (...) {
        ReportException(L"Unknown error occurred during conversion.");
    }
}

void ConversionRun::ReportException(const std::wstring& line) {
    Raise(ConversionStatusFailed);
    try {
        Log(line, true, true);
    } catch (...) {}
}

void ConversionRun::WriteFolderEnd(const boost::shared_ptr<IAssetFolder>& folder) {
    Log(Rule(L'-'), false, true);
    Log(L"End processing Folder: " + Shown(folder->GetDisplayName(true)), false, true);
    Log(L"Processed Item Count: " + Number(m_folderProcessed), true, true);
    if (m_folderFailed > 0) Log(L"Failed/Skipped Item Count: " + Number(m_folderFailed), true, true);
    Log(std::wstring(), true, true);
}

// Each zone the run took by rules other than the zone database's, once,
// after the item that met it: every event in it was written by those rules,
// so it is said with the run's own lines, in both reports, as a machine
// without a zone database is.
void ConversionRun::WriteZoneRulesNotes() {
    for (const std::string& note : TakeZoneRulesNotes()) {
        const std::wstring text = UTF8ToWide(note);
        if (m_zoneNotes.insert(text).second) Log(L"WARNING : " + Shown(text) + L".", true, true);
    }
}

void ConversionRun::WriteRunEnd() {
    WriteZoneRulesNotes();
    for (const boost::shared_ptr<IAssetStore>& store : m_storesInOrder) WriteStoreNotes(store->GetClosingNotes());
    if (m_logger) WriteRunEndLines(*m_logger, m_result);
}

}  // namespace

void RaiseConversionStatus(int& status, int newStatus) {
    if (StatusRank(newStatus) > StatusRank(status)) status = newStatus;
}

void AddStoreResult(ConversionResult& run, const ConversionResult& store) {
    RaiseConversionStatus(run.status, store.status);
    run.processedCount = AddItemCounts(run.processedCount, store.processedCount);
    run.failedCount = AddItemCounts(run.failedCount, store.failedCount);
    run.skippedCount = AddItemCounts(run.skippedCount, store.skippedCount);
    run.placedElsewhereCount = AddItemCounts(run.placedElsewhereCount, store.placedElsewhereCount);
    run.unconvertedArchiveCount = AddItemCounts(run.unconvertedArchiveCount, store.unconvertedArchiveCount);
}

void WriteStoreHeaderLines(ILogger& logger, const std::string& storePath) {
    logger.Log(Rule(kStoreRule), true, true);
    logger.Log(L"Processing Content From: " + Shown(PathComponentToWide(storePath)), true, true);
}

void WriteRunEndLines(ILogger& logger, const ConversionResult& result, const std::wstring& heading,
                      const std::wstring& outcome, bool toFile) {
    logger.Log(Rule(kStoreRule), true, toFile);
    if (!heading.empty()) logger.Log(heading, true, toFile);
    if (!outcome.empty()) {
        logger.Log(outcome, true, toFile);
    } else {
        switch (result.status) {
            case ConversionStatusSuccess: logger.Log(L"Operation completed successfully.\r\n", true, toFile); break;
            case ConversionStatusCancelled: logger.Log(L"Operation canceled by user.\r\n", true, toFile); break;
            default:
                logger.Log(L"Operation completed with errors. Please look for ERROR in export log emitted above.\r\n",
                           true, toFile);
                break;
        }
    }
    if (result.processedCount > 0)
        logger.Log(L"Total number of items processed:" + Number(result.processedCount), true, toFile);
    if (result.failedCount > 0)
        logger.Log(L"Total number of items failed:" + Number(result.failedCount) +
                       L" (Please contact our Support Team for assistance at " + SupportAddress() + L")",
                   true, toFile);
    if (result.placedElsewhereCount > 0)
        logger.Log(L"Total number of folders placed elsewhere:" + Number(result.placedElsewhereCount), true, toFile);
    if (result.unconvertedArchiveCount > 0)
        logger.Log(L"Total number of archives not converted:" + Number(result.unconvertedArchiveCount), true, toFile);
}

ConversionResult ConvertFolders(const int64_t& totalFolders, boost::shared_ptr<IProgressPresenter> presenter,
                                const std::vector<boost::shared_ptr<IAssetFolder>>& sourceFolders,
                                boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                                boost::shared_ptr<IOutputStoreProvider> provider, int iteratorOptions,
                                bool mirrorFolders, int64_t& folderCounter) {
    ConversionRun run(totalFolders, presenter, logger, cancel, provider, iteratorOptions, mirrorFolders, folderCounter);
    return run.Run(sourceFolders);
}

}  // namespace KorvaneMIMEEngineCommon
