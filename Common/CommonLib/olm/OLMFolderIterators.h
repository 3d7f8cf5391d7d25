#pragma once
// Iterators over the items of the archive's mail, calendar and contacts
// folders. Each item becomes a record and an asset in a query result.
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>
#include <pugixml.hpp>

#include "assets/IAssetIterator.h"
#include "olm/OLMArchiveFolders.h"

struct OLMEventUIDs;

namespace KorvaneMIMEEngineCommon {

class IProgressPresenter;
class ICancelable;
class ILogger;

// What all three iterators share: the driver's objects, the priming step
// and the validity flags.
class OLMFolderIteratorBase : public IAssetIterator {
public:
    OLMFolderIteratorBase(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                          boost::shared_ptr<ILogger> logger);
    int Begin() override;
    void Increment() override;
    bool IsValid() override { return m_valid; }

protected:
    virtual void Position() = 0;
    virtual void MoveNext() = 0;
    virtual bool HasCurrent() const = 0;
    // The cancel object asked by a document's load.
    OLMCancelQuery CancelQuery() const;

    boost::shared_ptr<IProgressPresenter> m_presenter;
    boost::shared_ptr<ICancelable> m_cancel;
    boost::shared_ptr<ILogger> m_logger;
    bool m_first;
    bool m_valid;
    bool m_started;
};

class OLMEmailFolderIterator : public OLMFolderIteratorBase {
public:
    OLMEmailFolderIterator(boost::shared_ptr<OLMEmailFolder> folder, boost::shared_ptr<IProgressPresenter> presenter,
                           boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger);
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
    int GetItemCount(int64_t& count) override;

private:
    typedef std::multimap<std::wstring, boost::shared_ptr<OLMArchiveEntry>>::const_iterator FilePosition;
    void Position() override;
    void MoveNext() override;
    bool HasCurrent() const override { return m_positioned && m_current != m_end; }
    void SkipFilesHoldingNoMessage();

    boost::shared_ptr<OLMEmailFolder> m_folder;
    boost::shared_ptr<OLMArchiveEntry> m_entry;  // keeps the positions valid
    FilePosition m_current;
    FilePosition m_end;
    bool m_positioned = false;
};

// Calendar and contacts documents: the root's first child, then each
// following sibling element with the item name.
class OLMDocumentFolderIterator : public OLMFolderIteratorBase {
public:
    OLMDocumentFolderIterator(boost::shared_ptr<OLMDocumentFolder> folder, const char* itemName,
                              boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                              boost::shared_ptr<ILogger> logger);
    int GetItemCount(int64_t& count) override;

protected:
    void Position() override;
    void MoveNext() override;
    bool HasCurrent() const override { return bool(m_current) || m_loadCancelled || m_failurePending; }
    // The failed result that stands for the items the document could not
    // give, once its items are through; empty while there are items.
    boost::shared_ptr<IAssetQueryResult> PendingFailure();
    // Says with the current item what its document's damage did to it: the
    // item the damage falls in is incomplete (a lost part); damage after the
    // last item, when nothing after it was lost, is a note on that item.
    template <typename Asset>
    void SayDamage(Asset& asset) const {
        const std::wstring damage = CurrentItemDamage();
        if (!damage.empty()) asset.SetDocumentDamage(damage);
        const std::wstring note = CurrentItemNote();
        if (!note.empty()) asset.AddReportNote(note);
    }
    std::wstring CurrentItemDamage() const;
    std::wstring CurrentItemNote() const;
    // "The item's document "<entry>" <why>"; empty when the store is gone.
    std::wstring DocumentText(const std::wstring& why) const;

    boost::shared_ptr<OLMDocumentFolder> m_folder;
    const char* m_itemName;
    // The document's load was stopped by a cancel: one place is left, with
    // no item, where the driver, which asks for the cancel with every item,
    // hears it and ends the run as it does in any folder.
    bool m_loadCancelled = false;
    // Parsed when the walk begins, let go when it ends (the records handed
    // out keep it for as long as they live).
    boost::shared_ptr<pugi::xml_document> m_document;
    pugi::xml_node m_current;
    // The document could not be read, or lost items to damage: one failed
    // result follows its items (all of them when it was not read).
    bool m_failurePending = false;
    OLMDocumentRead m_read;
    std::wstring m_unreadWhy;  // why a document that gives no item gives none
    int64_t m_itemsRead = 0;   // the current item's place, from 1
    // Of a damaged document: the items it gives, and whether the last of
    // them is the one the damage falls in.
    int64_t m_itemsHeld = 0;
    bool m_lastItemCut = false;
};

class OLMCalendarFolderIterator : public OLMDocumentFolderIterator {
public:
    OLMCalendarFolderIterator(boost::shared_ptr<OLMCalendarFolder> folder,
                              boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                              boost::shared_ptr<ILogger> logger);
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;

private:
    // The UIDs of the document's events (an iterator walks one document),
    // read once when its first record is handed out.
    boost::shared_ptr<const OLMEventUIDs> m_uids;
};

class OLMContactsFolderIterator : public OLMDocumentFolderIterator {
public:
    OLMContactsFolderIterator(boost::shared_ptr<OLMContactsFolder> folder,
                              boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                              boost::shared_ptr<ILogger> logger);
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
};

}  // namespace KorvaneMIMEEngineCommon
