#include "olm/OLMFolderIterators.h"

#include <vector>

#include "assets/AssetBases.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

namespace {

boost::shared_ptr<IAssetQueryResult> ItemResult(boost::shared_ptr<IAsset> asset) {
    return boost::shared_ptr<IAssetQueryResult>(new NewAssetQueryResult(asset, 1, std::string(), AssetQueryStatusOK));
}

boost::shared_ptr<OLMFileProxy> ProxyOf(const boost::shared_ptr<OLMAssetFolder>& folder) {
    boost::shared_ptr<OLMArchiveStore> store =
        folder ? folder->GetArchiveStore() : boost::shared_ptr<OLMArchiveStore>();
    return store ? store->GetFileProxy() : boost::shared_ptr<OLMFileProxy>();
}

}  // namespace

OLMFolderIteratorBase::OLMFolderIteratorBase(boost::shared_ptr<IProgressPresenter> presenter,
                                             boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : presenter_(presenter), cancel_(cancel), logger_(logger), first_(true), valid_(false), started_(false) {}

int OLMFolderIteratorBase::Begin() {
    if (started_) return 0;
    started_ = true;
    Position();
    Increment();
    return 0;
}

void OLMFolderIteratorBase::Increment() {
    if (first_) {
        first_ = false;
    } else if (HasCurrent()) {
        MoveNext();
    }
    valid_ = HasCurrent();
}

OLMEmailFolderIterator::OLMEmailFolderIterator(boost::shared_ptr<OLMEmailFolder> folder,
                                               boost::shared_ptr<IProgressPresenter> presenter,
                                               boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : OLMFolderIteratorBase(presenter, cancel, logger), folder_(folder) {}

void OLMEmailFolderIterator::Position() {
    entry_ = folder_ ? folder_->GetEntryNode() : boost::shared_ptr<OLMArchiveEntry>();
    if (!entry_) return;
    current_ = entry_->files.begin();
    end_ = entry_->files.end();
    positioned_ = true;
}

void OLMEmailFolderIterator::MoveNext() { ++current_; }

int OLMEmailFolderIterator::GetItemCount(int64_t& count) {
    count = folder_ ? folder_->GetAssetCount() : 0;
    return 0;
}

boost::shared_ptr<IAssetQueryResult> OLMEmailFolderIterator::GetCurrent() {
    if (!valid_ || !HasCurrent()) return MakeMissingItemResult();
    const boost::shared_ptr<OLMArchiveEntry>& file = current_->second;
    std::string itemPath = WideToUTF8(folder_->GetPath() + file->name);
    boost::shared_ptr<OLMArchiveStore> store = folder_->GetArchiveStore();
    boost::shared_ptr<OLMFileProxy> proxy = store ? store->GetFileProxy() : boost::shared_ptr<OLMFileProxy>();
    if (!proxy) {
        ReportErrorLine("ERROR: OLMEmailFolderIterator::GetCurrent - the archive of \"%s\" is closed\n",
                        itemPath.c_str());
        return MakeMissingItemResult();
    }
    std::vector<unsigned char> bytes;
    if (!store->ReadDocumentEntry(*file, itemPath, bytes) || bytes.empty()) {
        ReportErrorLine("ERROR: OLMEmailFolderIterator::GetCurrent - message document \"%s\" cannot be read\n",
                        itemPath.c_str());
        return MakeMissingItemResult();
    }
    boost::shared_ptr<OLMEmailMessage> message(new OLMEmailMessage(
        reinterpret_cast<const char*>(bytes.data()), bytes.size(), file->attachments, store->GetArchiveAttachments()));
    if (!message->IsReadable()) {
        ReportErrorLine("ERROR: OLMEmailFolderIterator::GetCurrent - \"%s\" is not a readable message document\n",
                        itemPath.c_str());
        return MakeMissingItemResult();
    }
    return ItemResult(boost::shared_ptr<IAsset>(new OLMEmailAsset(message, proxy)));
}

OLMDocumentFolderIterator::OLMDocumentFolderIterator(boost::shared_ptr<OLMDocumentFolder> folder, const char* itemName,
                                                     boost::shared_ptr<IProgressPresenter> presenter,
                                                     boost::shared_ptr<ICancelable> cancel,
                                                     boost::shared_ptr<ILogger> logger)
    : OLMFolderIteratorBase(presenter, cancel, logger), folder_(folder), itemName_(itemName) {}

void OLMDocumentFolderIterator::Position() {
    if (folder_) current_ = folder_->FirstItemNode();
}

void OLMDocumentFolderIterator::MoveNext() { current_ = current_.next_sibling(itemName_); }

int OLMDocumentFolderIterator::GetItemCount(int64_t& count) {
    count = folder_ ? folder_->GetAssetCount() : 0;
    return 0;
}

OLMCalendarFolderIterator::OLMCalendarFolderIterator(boost::shared_ptr<OLMCalendarFolder> folder,
                                                     boost::shared_ptr<IProgressPresenter> presenter,
                                                     boost::shared_ptr<ICancelable> cancel,
                                                     boost::shared_ptr<ILogger> logger)
    : OLMDocumentFolderIterator(folder, "appointment", presenter, cancel, logger) {}

boost::shared_ptr<IAssetQueryResult> OLMCalendarFolderIterator::GetCurrent() {
    if (!valid_ || !current_) return MakeMissingItemResult();
    boost::shared_ptr<OLMAppointment> appointment(new OLMAppointment(current_, folder_->GetXMLDocument()));
    return ItemResult(boost::shared_ptr<IAsset>(new OLMCalendarAsset(appointment, ProxyOf(folder_))));
}

OLMContactsFolderIterator::OLMContactsFolderIterator(boost::shared_ptr<OLMContactsFolder> folder,
                                                     boost::shared_ptr<IProgressPresenter> presenter,
                                                     boost::shared_ptr<ICancelable> cancel,
                                                     boost::shared_ptr<ILogger> logger)
    : OLMDocumentFolderIterator(folder, "contact", presenter, cancel, logger) {}

boost::shared_ptr<IAssetQueryResult> OLMContactsFolderIterator::GetCurrent() {
    if (!valid_ || !current_) return MakeMissingItemResult();
    boost::shared_ptr<OLMContact> contact(new OLMContact(current_, folder_->GetXMLDocument()));
    return ItemResult(boost::shared_ptr<IAsset>(new OLMContactAsset(contact, ProxyOf(folder_))));
}

}  // namespace KorvaneMIMEEngineCommon
