#pragma once
// A source or target container: read side (IAssetStore) and write side
// (IAssetStoreMutable). Every store of the engine is an AssetStoreBase.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/AssetKinds.h"
#include "assets/FolderStateDatabase.h"
#include "assets/IAssetFolder.h"
#include "core/KVNotification.h"

struct sqlite3;

namespace KorvaneMIMEEngineCommon {

class IProgressPresenter;
class ICancelable;
class ILocationBase;

// Kinds of items a store may hold that no output takes (an archive's tasks,
// notes and contact groups). They are said, in the listing and the report,
// never converted.
enum UnconvertedKind : int { UnconvertedTasks = 0, UnconvertedNotes = 1, UnconvertedContactGroups = 2 };

// "task" / "tasks", "note" / "notes", "contact group" / "contact groups".
inline const char* UnconvertedKindName(int kind, bool plural) {
    static const char* const kNames[3][2] = {{"task", "tasks"}, {"note", "notes"}, {"contact group", "contact groups"}};
    return kind >= 0 && kind < 3 ? kNames[kind][plural ? 1 : 0] : "item";
}

// One document of such items: where it lies in the store (a "/"-separated
// path like a folder's, ending in the document's name), its kind, its items.
struct UnconvertedDocument {
    std::wstring path;
    int kind = UnconvertedTasks;
    int64_t itemCount = 0;
};

// Something a store found wrong with its source while it opened: damage it
// read around, or entries it could not take in at all. The report of the run
// that converts the store says each once; lost entries make the run one that
// completed with failed items, and count as failed items (LostItemsCounted).
struct StoreOpeningNote {
    std::wstring text;  // a sentence that names the source
    bool itemsLost = false;
    int64_t lostCount = 0;
    // Nothing was lost, but a count of the source does not add up (a
    // document that declares more items than it holds): said as a warning.
    bool warning = false;
    // The source holds nothing a store of its kind is made of (a ZIP of
    // other files, say): front ends say the text instead of showing the
    // store as if it were one.
    bool nothingToConvert = false;
};

// The failed items a note counts for: none for a note of no loss; for a
// loss, its count, and one when how many were lost cannot be told, so that
// no loss said goes uncounted and a run that lost anything never reads as
// one that lost nothing.
inline int64_t LostItemsCounted(const StoreOpeningNote& note) {
    if (!note.itemsLost) return 0;
    return note.lostCount > 0 ? note.lostCount : 1;
}

// A folder that mapping made somewhere else than below its parent's
// counterpart (in the store's default folder for its kind): the report of the
// run names each once.
struct FolderPlacementNote {
    std::wstring sourcePath;  // the source folder's path in its own store
    std::wstring targetPath;  // the folder made for it, a path in this store
    bool pathTooLong = true;  // else the folder could not be made in its place
};

class IAssetStore : public IKVNotificationSender {
public:
    ~IAssetStore() override = default;
    virtual std::wstring GetDisplayName() const = 0;
    // The store's location, UTF-8.
    virtual std::string GetPath() const = 0;
    virtual int GetStoreType() const = 0;
    // A StoreOpenResult. create is a StoreOpenMode. The context, reservedFlag
    // (a StoreOpenReservedFlag) and openArgA/openArgB are for stores made
    // outside the engine: the engine's stores pass them on unread, and the
    // output providers hand on the openArgA/openArgB they were made with.
    virtual int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                     boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
                     boost::shared_ptr<void> openArgB) = 0;
    virtual bool IsOpen() const = 0;
    virtual int Close() = 0;
    virtual boost::shared_ptr<IAssetFolder> GetRootFolder() = 0;
    virtual boost::shared_ptr<IAssetFolder> GetDefaultFolder(int assetKind) = 0;
    virtual bool IsFolderTypeSupported(int folderType) = 0;
    virtual boost::shared_ptr<IAssetFolder> RetrieveFolder(const std::string& folderId) = 0;
    virtual boost::shared_ptr<IAssetFolder> RetrieveFolderByPath(const std::vector<std::wstring>& names) = 0;
    // Whether counterpart folders are matched by id rather than by name.
    virtual bool MatchesFoldersById() { return false; }
    // The documents of the store that are not converted, in store order.
    virtual std::vector<UnconvertedDocument> GetUnconvertedDocuments() const {
        return std::vector<UnconvertedDocument>();
    }
    // What opening found wrong with the source, in the order found.
    virtual std::vector<StoreOpeningNote> GetOpeningNotes() const { return std::vector<StoreOpeningNote>(); }
    // What reading the items found, said once a conversion is done (files
    // that only the items' reading tells none of them uses).
    virtual std::vector<StoreOpeningNote> GetClosingNotes() const { return std::vector<StoreOpeningNote>(); }
    // Why the last Open answered StoreOpenResultError, as the end of "cannot
    // be read as an archive: ...": "it is a named pipe"; empty when the store
    // cannot tell.
    virtual std::wstring GetUnreadableReason() const { return std::wstring(); }
    // The folders placed elsewhere since the last call, in the order made;
    // each note is handed out once.
    virtual std::vector<FolderPlacementNote> TakeFolderPlacementNotes() { return std::vector<FolderPlacementNote>(); }
};

// What an opened store says when it holds nothing to convert; empty when it
// holds something.
inline std::wstring NothingToConvertText(const IAssetStore& store) {
    for (const StoreOpeningNote& note : store.GetOpeningNotes())
        if (note.nothingToConvert) return note.text;
    return std::wstring();
}

class IAssetStoreMutable : public IAssetStore {
public:
    ~IAssetStoreMutable() override = default;
    // 0 set, 2 refused.
    virtual int SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> GetRootFolderMutable() = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> MapAssetFolder(boost::shared_ptr<IAssetFolder> source,
                                                                  bool create) = 0;
    // Finds or builds below start the chain of folders that mirrors the
    // source folder's path in its own store and returns the last of them.
    virtual boost::shared_ptr<IAssetFolderMutable> MapAssetFolderRelative(boost::shared_ptr<IAssetFolder> source,
                                                                          boost::shared_ptr<IAssetFolderMutable> start,
                                                                          bool create) = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> RetrieveFolderMutable(const std::string& folderId) = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::string& parentId,
                                                                     const std::wstring& name, int folderType,
                                                                     const std::string& folderId) = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> RetrieveFolderMutableByPath(
        const std::vector<std::wstring>& names) = 0;
    virtual bool IsCancelled() = 0;
    virtual int64_t GetAssetCount(int assetKind) = 0;
    virtual int OpenDatabase() = 0;
    virtual sqlite3* GetDatabase() = 0;
    virtual std::vector<FolderStateEntry> ReconcileFolderState() = 0;
    virtual int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                               boost::shared_ptr<void> context) = 0;
    // Rewrites the saved folder state from the store's tree; false (and the
    // old state kept) when any step fails.
    virtual bool SaveFolderState(boost::shared_ptr<IAssetStoreMutable> store) = 0;
    // Reserved slots (A to E): placeholders that keep every other operation in
    // its place in the interface, so that one can be filled later without
    // moving the rest; nothing in the engine calls them.
    virtual void ReservedA() {}
    virtual void ReservedB() {}
    virtual int ReservedC() { return 0; }
    virtual bool IsDBSchemaOutdated() = 0;
    virtual void UpdateDBSchemaVersion() = 0;
    // Moves rows of the older table layout over, renaming ids by the map;
    // false (and nothing changed) when any step fails.
    virtual bool MigrateFolderState(const std::map<std::string, std::string>& oldToNewIds) = 0;
    virtual int ReservedD() { return 0; }
    // Reserved too; AssetStoreBase throws, so a store that comes to need it
    // must say what it does.
    virtual void ReservedE() = 0;
};

}  // namespace KorvaneMIMEEngineCommon
