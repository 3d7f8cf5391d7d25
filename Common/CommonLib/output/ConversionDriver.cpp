#include "output/ConversionDriver.h"

#include <exception>
#include <string>

#include "core/KVAppInfo.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const std::size_t kRuleLength = 70;
const wchar_t kStoreRule = L'\u25A0';

std::wstring Rule(wchar_t c) { return std::wstring(kRuleLength, c); }

std::wstring Number(int64_t n) { return std::to_wstring(static_cast<long long>(n)); }

// Store paths are UTF-8 by contract, but a file name on disk may be any bytes;
// a report line must not end the run over that.
std::wstring StorePathOf(const boost::shared_ptr<IAssetStore>& store) {
    return store ? PathComponentToWide(store->GetPath()) : std::wstring();
}

std::wstring SupportAddress() {
    boost::shared_ptr<IAppInfo> info = GetAppInfoHolder();
    return info ? UTF8ToWide(info->GetSupportEmail()) : std::wstring();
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
        : totalFolders_(totalFolders),
          presenter_(presenter),
          logger_(logger),
          cancel_(cancel),
          provider_(provider),
          iteratorOptions_(iteratorOptions),
          mirrorFolders_(mirrorFolders),
          folderCounter_(folderCounter) {}

    ConversionResult Run(const std::vector<boost::shared_ptr<IAssetFolder>>& sourceFolders);

private:
    enum FolderOutcome { kGoOn, kEndRun };

    FolderOutcome ConvertFolder(const boost::shared_ptr<IAssetFolder>& folder);
    void WriteStoreHeaderIfNew(const boost::shared_ptr<IAssetFolder>& folder);
    void WriteFolderHeader(const boost::shared_ptr<IAssetFolder>& folder);
    void ReadCurrentTotal(const boost::shared_ptr<IAssetFolder>& folder, const boost::shared_ptr<IAssetIterator>& it);
    // Handles the iterator's current item; false leaves the item loop.
    bool HandleItem(const boost::shared_ptr<IAssetFolder>& folder, const boost::shared_ptr<IAssetIterator>& it);
    void CountAnswer(int answer);
    void CountItemFailure();
    void StepAndAdvance(const boost::shared_ptr<IAssetIterator>& it, int64_t units);
    void SwitchTarget(const boost::shared_ptr<IAssetFolderMutable>& target,
                      const boost::shared_ptr<IAssetFolder>& source);
    void EndCurrentTarget(const boost::shared_ptr<IAssetFolder>& source);
    void EndCurrentTargetAfterException(const boost::shared_ptr<IAssetFolder>& source);
    void WriteFolderEnd(const boost::shared_ptr<IAssetFolder>& folder);
    void WriteRunEnd();
    void ReportException(const std::wstring& line);
    void Raise(int status) { RaiseConversionStatus(result_.status, status); }
    void Log(const std::wstring& text, bool brief, bool file) {
        if (logger_) logger_->Log(text, brief, file);
    }

    const int64_t& totalFolders_;
    boost::shared_ptr<IProgressPresenter> presenter_;
    boost::shared_ptr<ILogger> logger_;
    boost::shared_ptr<ICancelable> cancel_;
    boost::shared_ptr<IOutputStoreProvider> provider_;
    int iteratorOptions_;
    bool mirrorFolders_;
    int64_t& folderCounter_;

    ConversionResult result_;
    bool haveStore_ = false;
    boost::shared_ptr<IAssetStore> previousStore_;
    boost::shared_ptr<IAssetFolderMutable> currentTarget_;
    int64_t folderProcessed_ = 0;
    int64_t folderFailed_ = 0;
    int64_t folderSkipped_ = 0;
    int sameItemRetries_ = 0;
    bool abandonRun_ = false;
};

ConversionResult ConversionRun::Run(const std::vector<boost::shared_ptr<IAssetFolder>>& sourceFolders) {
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
    try {
        WriteRunEnd();
    } catch (...) {
        // The result still tells the caller how the run went.
        Raise(ConversionStatusFailed);
    }
    return result_;
}

ConversionRun::FolderOutcome ConversionRun::ConvertFolder(const boost::shared_ptr<IAssetFolder>& folder) {
    if (!folder) return kGoOn;
    WriteStoreHeaderIfNew(folder);
    WriteFolderHeader(folder);
    ++folderCounter_;
    if (presenter_)
        presenter_->SetOverallLabel(L"Overall: Folders [ " + Number(folderCounter_) + L" / " + Number(totalFolders_) +
                                    L" ]");

    boost::shared_ptr<IAssetIterator> it = folder->CreateAssetIterator(iteratorOptions_, presenter_, cancel_, logger_);
    if (!it) return kGoOn;
    if (it->Begin() != 0) {
        Raise(ConversionStatusFailed);
        return kEndRun;
    }
    if (presenter_) ReadCurrentTotal(folder, it);

    folderProcessed_ = folderFailed_ = folderSkipped_ = 0;
    sameItemRetries_ = 0;
    currentTarget_.reset();
    while (it->HasNext()) {
        if (!HandleItem(folder, it)) break;
    }
    EndCurrentTarget(folder);
    WriteFolderEnd(folder);
    if (result_.status == ConversionStatusCancelled || abandonRun_) return kEndRun;
    return kGoOn;
}

void ConversionRun::WriteStoreHeaderIfNew(const boost::shared_ptr<IAssetFolder>& folder) {
    boost::shared_ptr<IAssetStore> store = folder->GetStore();
    if (haveStore_ && store == previousStore_) return;
    Log(Rule(kStoreRule), true, true);
    Log(L"Processing Content From: " + StorePathOf(store), true, true);
    if (presenter_) presenter_->SetFilePath(StorePathOf(store));
    previousStore_ = store;
    haveStore_ = true;
}

void ConversionRun::WriteFolderHeader(const boost::shared_ptr<IAssetFolder>& folder) {
    Log(Rule(L'='), true, true);
    Log(L"Begin processing Folder: " + folder->GetPath(), true, true);
    Log(Rule(L'='), false, true);
}

// A folder whose count cannot be read is still converted (only the progress
// display lacks its total), so no item is lost over a missing number.
void ConversionRun::ReadCurrentTotal(const boost::shared_ptr<IAssetFolder>& folder,
                                     const boost::shared_ptr<IAssetIterator>& it) {
    int64_t count = 0;
    if (it->GetItemCount(count) != 0) {
        Log(L"ERROR : Failed to retrieve Unit count for this folder.", false, true);
        count = 0;
    }
    presenter_->SetCurrentTotal(count);
    presenter_->SetCurrentLabel(L"Folder: " + folder->GetDisplayName(true));
}

bool ConversionRun::HandleItem(const boost::shared_ptr<IAssetFolder>& folder,
                               const boost::shared_ptr<IAssetIterator>& it) {
    boost::shared_ptr<IAssetQueryResult> query = it->GetCurrent();
    boost::shared_ptr<IAsset> asset = query ? query->GetAsset() : boost::shared_ptr<IAsset>();
    if (cancel_ && cancel_->IsCancelled()) {
        Raise(ConversionStatusCancelled);
        return false;
    }
    const int queryStatus = query ? query->GetStatus() : static_cast<int>(AssetQueryStatusNoItem);
    if (queryStatus != AssetQueryStatusOK || !asset) {
        // An unreadable item is a failed item; only a source that asks for
        // it ends the run.
        ++result_.failedCount;
        Log(L"ERROR : Failed to retrieve item from data source. Please check if backup location is accessible or "
            L"network issue in case backup is stored at cloud.",
            false, true);
        it->Increment();
        sameItemRetries_ = 0;
        if (queryStatus == AssetQueryStatusAbandonFolder) {
            Raise(ConversionStatusFailed);
            abandonRun_ = true;
            return false;
        }
        Raise(ConversionStatusCompletedWithFailedItems);
        return true;
    }
    if (query->GetFilterStatus() == 2) {
        it->Increment();
        sameItemRetries_ = 0;
        return true;
    }

    const std::wstring summary = asset->GetSummary();
    if (presenter_) presenter_->SetMessage(summary);
    Log(summary, false, true);
    Log(std::wstring(), false, true);

    const int64_t units = static_cast<int64_t>(query->GetProgressUnits());
    boost::shared_ptr<IAssetFolderMutable> target = provider_
                                                        ? provider_->GetTargetFolder(folder, asset, !mirrorFolders_)
                                                        : boost::shared_ptr<IAssetFolderMutable>();
    if (!target) {
        Log(L"Failed to map this folder for current asset.", false, true);
        CountItemFailure();
        StepAndAdvance(it, units);
        return true;
    }
    if (target != currentTarget_) SwitchTarget(target, folder);

    AddAssetResult answer = target->AddAsset(asset, presenter_, logger_, cancel_, query->GetItemName());
    if (ClassifyAnswer(answer.status) == kAnswerRetry) {
        if (++sameItemRetries_ <= VelquistLimits::kMaxSameItemWriteRetries) return true;  // same item again
        answer.status = AddAssetStatusError;
    }
    CountAnswer(answer.status);
    StepAndAdvance(it, units);
    return true;
}

void ConversionRun::CountAnswer(int answer) {
    switch (ClassifyAnswer(answer)) {
        case kAnswerWritten:
            ++result_.processedCount;
            ++folderProcessed_;
            break;
        case kAnswerFailed:
            ++result_.failedCount;
            ++folderFailed_;
            Raise(ConversionStatusCompletedWithFailedItems);
            break;
        case kAnswerSkipped:
            ++result_.skippedCount;
            ++folderSkipped_;
            break;
        case kAnswerRetry:
        case kAnswerError:
            Log(L"ERROR : Error occurred while converting this item.\r\n", false, true);
            CountItemFailure();
            break;
    }
}

void ConversionRun::CountItemFailure() {
    ++result_.failedCount;
    Raise(ConversionStatusCompletedWithFailedItems);
}

void ConversionRun::StepAndAdvance(const boost::shared_ptr<IAssetIterator>& it, int64_t units) {
    if (presenter_) presenter_->Step(units);
    it->Increment();
    sameItemRetries_ = 0;
}

void ConversionRun::SwitchTarget(const boost::shared_ptr<IAssetFolderMutable>& target,
                                 const boost::shared_ptr<IAssetFolder>& source) {
    EndCurrentTarget(source);
    // Cleared first: if BeginAddAssets throws, the folder was never begun
    // and must not be ended.
    currentTarget_.reset();
    target->BeginAddAssets(source, presenter_, logger_);
    currentTarget_ = target;
}

void ConversionRun::EndCurrentTarget(const boost::shared_ptr<IAssetFolder>& source) {
    if (!currentTarget_) return;
    boost::shared_ptr<IAssetFolderMutable> target = currentTarget_;
    currentTarget_.reset();
    target->EndAddAssets(source, presenter_, logger_);
    Log(Rule(L'-'), false, true);
    Log(L"Saved As: " + StorePathOf(target->GetStore()) + target->GetPath(), false, true);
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
    Log(L"End processing Folder: " + folder->GetDisplayName(true), false, true);
    Log(L"Processed Item Count: " + Number(folderProcessed_), true, true);
    if (folderFailed_ > 0) Log(L"Failed/Skipped Item Count: " + Number(folderFailed_), true, true);
    Log(std::wstring(), true, true);
}

void ConversionRun::WriteRunEnd() {
    Log(Rule(kStoreRule), true, true);
    switch (result_.status) {
        case ConversionStatusSuccess: Log(L"Operation completed successfully.\n", true, true); break;
        case ConversionStatusCancelled: Log(L"Operation canceled by user.\n", true, true); break;
        default:
            Log(L"Operation completed with errors. Please look for ERROR in export log emitted above.\n", true, true);
            break;
    }
    if (result_.processedCount > 0)
        Log(L"Total number of items processed:" + Number(result_.processedCount), true, true);
    if (result_.failedCount > 0)
        Log(L"Total number of items failed:" + Number(result_.failedCount) +
                L" (Please contact our Support Team for assistance at " + SupportAddress() + L")",
            true, true);
}

}  // namespace

void RaiseConversionStatus(int& status, int newStatus) {
    if (StatusRank(newStatus) > StatusRank(status)) status = newStatus;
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
