#pragma once
// Walks every folder of an opened store and converts every item it yields
// into memory, in each format its kind has. Shared by the archive and the
// mailbox entries.
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "assets/IAsset.h"
#include "assets/IAssetFolder.h"
#include "assets/IAssetIterator.h"
#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/KVDataStream.h"
#include "core/KorvaneLogger.h"

namespace velquist_test {

inline void ConvertAsset(const boost::shared_ptr<KorvaneMIMEEngineCommon::IAsset>& asset) {
    using namespace KorvaneMIMEEngineCommon;
    if (!asset) return;
    asset->GetSummary();
    asset->GetName();
    asset->GetSize();
    if (auto mail = boost::dynamic_pointer_cast<IEmailAsset>(asset)) {
        mail->GetItemKey();
        std::ostringstream mbox;
        mail->ConvertToMBOX(mbox);
        auto eml = MakeMemoryDataStream(boost::make_shared<std::vector<unsigned char>>());
        mail->ConvertToEML(eml);
    }
    if (auto contact = boost::dynamic_pointer_cast<IContactAsset>(asset)) {
        contact->GetItemKey();
        for (int style = 0; style < 3; ++style) {
            std::ostringstream vcf;
            contact->ConvertToVCF(vcf, style);
        }
    }
    if (auto event = boost::dynamic_pointer_cast<ICalendarEventAsset>(asset)) {
        event->GetItemKey();
        std::ostringstream ics;
        event->ConvertToICS(ics, 0, 0);
    }
    if (auto task = boost::dynamic_pointer_cast<ITaskAsset>(asset)) {
        std::ostringstream ics;
        task->ConvertToICS(ics, 0, 0);
    }
    if (auto note = boost::dynamic_pointer_cast<INoteAsset>(asset)) {
        std::ostringstream text;
        note->ConvertToTXT(text);
    }
}

inline void WalkFolder(const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder, int depth = 0) {
    using namespace KorvaneMIMEEngineCommon;
    // The engine bounds its own trees; this bound only keeps a broken one
    // from overflowing the walker's stack instead of failing an assertion.
    if (!folder || depth > 512) return;
    folder->GetDisplayName(true);
    folder->GetPath();
    folder->GetAssetCount();
    auto iterator = folder->CreateAssetIterator(0, boost::shared_ptr<IProgressPresenter>(),
                                                boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
    if (iterator && iterator->Begin() == 0) {
        int64_t count = 0;
        iterator->GetItemCount(count);
        for (; iterator->HasNext(); iterator->Increment()) {
            boost::shared_ptr<IAssetQueryResult> result = iterator->GetCurrent();
            if (!result) continue;
            result->GetItemName();
            result->GetStatus();
            ConvertAsset(result->GetAsset());
        }
    }
    folder->LoadSubFolders();
    for (const auto& child : folder->GetSubFolders()) WalkFolder(child, depth + 1);
}

}  // namespace velquist_test
