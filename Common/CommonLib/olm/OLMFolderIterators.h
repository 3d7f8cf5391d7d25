#pragma once
// Iterators over the items of the archive's mail, calendar and contacts
// folders. Each item becomes a record and an asset in a query result.
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>
#include <pugixml.hpp>

#include "assets/IAssetIterator.h"
#include "olm/OLMArchiveFolders.h"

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
    bool IsValid() override { return valid_; }

protected:
    virtual void Position() = 0;
    virtual void MoveNext() = 0;
    virtual bool HasCurrent() const = 0;

    boost::shared_ptr<IProgressPresenter> presenter_;
    boost::shared_ptr<ICancelable> cancel_;
    boost::shared_ptr<ILogger> logger_;
    bool first_;
    bool valid_;
    bool started_;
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
    bool HasCurrent() const override { return positioned_ && current_ != end_; }

    boost::shared_ptr<OLMEmailFolder> folder_;
    boost::shared_ptr<OLMArchiveEntry> entry_;  // keeps the positions valid
    FilePosition current_;
    FilePosition end_;
    bool positioned_ = false;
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
    bool HasCurrent() const override { return bool(current_); }

    boost::shared_ptr<OLMDocumentFolder> folder_;
    const char* itemName_;
    pugi::xml_node current_;
};

class OLMCalendarFolderIterator : public OLMDocumentFolderIterator {
public:
    OLMCalendarFolderIterator(boost::shared_ptr<OLMCalendarFolder> folder,
                              boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                              boost::shared_ptr<ILogger> logger);
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
};

class OLMContactsFolderIterator : public OLMDocumentFolderIterator {
public:
    OLMContactsFolderIterator(boost::shared_ptr<OLMContactsFolder> folder,
                              boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                              boost::shared_ptr<ILogger> logger);
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
};

}  // namespace KorvaneMIMEEngineCommon
