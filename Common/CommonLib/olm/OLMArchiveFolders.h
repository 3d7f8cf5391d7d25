#pragma once
// The folders of an archive store: plain folders over directories of the
// entry tree, mail folders over message directories, and one calendar or
// contacts folder per calendar or contacts document. Sources only.
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <pugixml.hpp>

#include "assets/AssetFolderBase.h"
#include "olm/OLMArchiveEntry.h"
#include "olm/XMLPropertyContainer.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

class OLMArchiveStore;

class OLMAssetFolder : public AssetFolderBase {
public:
    // Keeps the entry node (shared with the store's entry tree); the store
    // and parent are held weakly by the base.
    OLMAssetFolder(boost::shared_ptr<OLMArchiveEntry> entry, const boost::weak_ptr<IAssetStore>& store,
                   const boost::weak_ptr<IAssetFolderMutable>& parent, const std::wstring& displayName, int folderType);

    // Reserved slots: placeholders that keep the other operations in their
    // places in the interface, so that one can be filled later without moving
    // the rest; nothing in the engine calls them.
    virtual int ReservedF() { return -1; }
    virtual int ReservedG() { return -1; }
    // Archive folders never name output files: both throw std::runtime_error.
    virtual std::wstring MapFileName(const std::wstring& name);
    virtual bool ShouldHandleThisFile(const std::string& path);
    virtual boost::shared_ptr<OLMArchiveEntry> GetEntryNode() const { return m_entry; }

    // The archive store this folder belongs to, or empty when it is gone.
    boost::shared_ptr<OLMArchiveStore> GetArchiveStore() const;
    // Adds child; a name another child already has gets " (n)" appended, so
    // no folder and none of its items drop out of the tree.
    bool AddChildFolderKeepingName(boost::shared_ptr<AssetFolderBase> child);

private:
    boost::shared_ptr<OLMArchiveEntry> m_entry;
};

class OLMEmailFolder : public OLMAssetFolder {
public:
    OLMEmailFolder(boost::shared_ptr<OLMArchiveEntry> entry, const boost::weak_ptr<IAssetStore>& store,
                   const boost::weak_ptr<IAssetFolderMutable>& parent, const std::wstring& displayName);

    int LoadContents() override;
    int LoadSubFolders() override;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;

private:
    int BuildSubFolders();

    // The mail subfolders made so far, by subdirectory name.
    std::map<std::wstring, boost::weak_ptr<OLMEmailFolder>> m_mailChildren;
    // The entry tree no longer changes once the store is open: a subtree
    // built whole is not walked again by every later lookup. While it is
    // being built, lookups (a name made unique) see what is there so far.
    bool m_subFoldersLoaded = false;
    bool m_loadingSubFolders = false;
};

// What reading a document folder's document came to, beside the document.
struct OLMDocumentRead {
    OLMEntryReadFailure failure;  // why there is no document (its bytes are let go)
    bool empty = false;           // the entry holds no byte: there is no document
    std::string refusal;          // why it was not parsed (OLMDocumentParse::refusal; the document is empty)
    std::string damage;           // where its parse stopped (OLMParseFailureText); empty when whole
    // The item the damage falls in (see OLMDocumentParse::cutItem).
    pugi::xml_node cutItem;
    bool cutItemCertain = false;
};

// Why an entry that holds a document could not be read, in the words that
// follow its name: "has a CRC mismatch".
std::wstring OLMUnreadEntryWhy(const OLMEntryReadFailure& failure);

// Why a document gives none of its items, in the words that follow its name
// ("is empty", "has a CRC mismatch"); empty when nothing is wrong with it (a
// whole document that holds no item). root is the element its items were
// looked for in (null when it has none), rootName the root its kind has.
std::wstring OLMUnreadDocumentWhy(const OLMDocumentRead& read, const pugi::xml_node& root, const char* rootName);

// "its 2 items were not converted" ("their ..." of several documents); "its
// items" when their number is not known.
std::wstring OLMItemsNotConverted(int64_t count, bool several = false);

// The most items a document of `bytes` bytes can hold, each an element named
// itemName at the least ("<contact/>"): what a count the archive declares is
// held against.
int64_t OLMMostItemsIn(uint64_t bytes, const char* itemName);

// A folder over one XML document whose root holds the items. A contacts or
// calendar document may take hundreds of megabytes parsed, so the folder
// does not keep it: the document given to the constructor is only counted,
// and the folder's iterator parses it again and holds it (with the records
// it hands out) while the folder is converted. At most the documents being
// converted are in memory, not every document of the archive.
// A document whose root is not named as its kind's (misspelt) is read
// through the element that is its root; one that cannot be read at all
// keeps its folder, whose iterator gives the failure of its items.
class OLMDocumentFolder : public OLMAssetFolder {
public:
    // documentBytes is the document's size, which bounds the count it
    // declares.
    OLMDocumentFolder(const pugi::xml_document& document, uint64_t documentBytes,
                      const boost::weak_ptr<IAssetStore>& store, const boost::weak_ptr<IAssetFolderMutable>& parent,
                      boost::shared_ptr<OLMArchiveEntry> file, int folderType, const char* rootName,
                      const char* itemName);
    // The parsed document: the one still held by an iterator or a record, or
    // else read and parsed anew; empty when it cannot be read, or when
    // isCancelled (optional, asked while it loads) stopped the load. read
    // (optional) receives why it could not be read, or where it is damaged.
    virtual boost::shared_ptr<pugi::xml_document> GetXMLDocument(const OLMCancelQuery& isCancelled = OLMCancelQuery(),
                                                                 OLMDocumentRead* read = nullptr);
    // Whether the parsed document is in memory, held by anyone.
    bool IsDocumentHeld() const { return !m_document.expired(); }
    // The element that holds the items: the root of the kind's name, or
    // else the document's first element; null when there is none.
    pugi::xml_node ItemRoot(const boost::shared_ptr<pugi::xml_document>& document) const;
    // The first item node (the root's first child element) of document,
    // null when there is none.
    pugi::xml_node FirstItemNode(const boost::shared_ptr<pugi::xml_document>& document) const;
    // The items the document holds as far as the archive tells: its declared
    // count, or the items found when it was opened, whichever is more.
    int64_t GetKnownItemCount() const { return m_knownItemCount; }
    // The items found in the document when it was opened.
    int64_t GetFoundItemCount() const { return m_foundItemCount; }
    const char* GetRootName() const { return m_rootName; }
    const char* GetItemName() const { return m_itemName; }

private:
    pugi::xml_node ItemRoot(const pugi::xml_document& document) const;
    pugi::xml_node FirstItemNode(const pugi::xml_document& document) const;

    boost::weak_ptr<pugi::xml_document> m_document;
    OLMDocumentRead m_held;  // what reading the document held came to
    const char* m_rootName;
    const char* m_itemName;
    int64_t m_knownItemCount = 0;
    int64_t m_foundItemCount = 0;
};

class OLMCalendarFolder : public OLMDocumentFolder {
public:
    OLMCalendarFolder(const pugi::xml_document& document, uint64_t documentBytes,
                      const boost::weak_ptr<IAssetStore>& store, const boost::weak_ptr<IAssetFolderMutable>& parent,
                      boost::shared_ptr<OLMArchiveEntry> file);
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
};

class OLMContactsFolder : public OLMDocumentFolder {
public:
    OLMContactsFolder(const pugi::xml_document& document, uint64_t documentBytes,
                      const boost::weak_ptr<IAssetStore>& store, const boost::weak_ptr<IAssetFolderMutable>& parent,
                      boost::shared_ptr<OLMArchiveEntry> file);
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
};

// A display name for an archive path component: components that would mean
// "here" or "up" in a file path, and control characters, are replaced, since
// target stores build output paths from folder names.
std::wstring OLMFolderDisplayName(const std::wstring& component);

}  // namespace KorvaneMIMEEngineCommon
