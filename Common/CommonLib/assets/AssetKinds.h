#pragma once
// The small integer codes the whole engine passes around. They travel as int
// (the folder-state table and the desktop application store the raw values),
// so they are plain enumerations whose names stand for fixed numbers.
#include <string>

namespace KorvaneMIMEEngineCommon {

// What an asset is; AssetKindAll only ever filters.
enum AssetKind : int {
    AssetKindAll = 1,
    AssetKindEmail = 2,
    AssetKindContact = 3,
    AssetKindCalendarEvent = 4,
    AssetKindTask = 5,
    AssetKindNote = 6,
    AssetKindOther = 7,
};

// What a folder holds; stored as DEFAULTTYPE in the folder-state table.
enum FolderType : int {
    FolderTypeCalendar = 1,
    FolderTypeContacts = 2,
    FolderTypeOther = 3,
    FolderTypeMail = 4,
    FolderTypeNotes = 5,
    FolderTypeTasks = 6,
    FolderTypeGeneric = 7,
    FolderTypeGroup = 8,
    FolderTypeStoreRoot = 9,
};

// Folder types 1..6 hold one kind of asset each; every other type holds any.
inline int FolderTypeToAssetKind(int folderType) {
    static const int kTable[6] = {AssetKindCalendarEvent, AssetKindContact, AssetKindOther,
                                  AssetKindEmail,         AssetKindNote,    AssetKindTask};
    if (folderType < 1 || folderType > 6) return AssetKindAll;
    return kTable[folderType - 1];
}

enum StoreType : int {
    StoreTypeAppleMailArchive = 1,
    StoreTypeEntourageArchive = 2,
    StoreTypeMBOX = 6,
    StoreTypeEML = 7,
    StoreTypeOLMArchive = 8,
    StoreTypeVCF = 11,
    StoreTypeICS = 12,
};

// What IAssetStore::Open answers.
enum StoreOpenResult : int {
    StoreOpenResultOpened = 0,
    StoreOpenResultCancelled = 1,
    StoreOpenResultError = 2,
};

// IAssetStore::Open's create flag: whether a store missing on disk is made.
enum StoreOpenMode : bool {
    StoreOpenExisting = false,
    StoreOpenCreate = true,
};

// IAssetStore::Open's reserved flag. No store of the engine reads it; every
// caller of the engine passes it clear.
enum StoreOpenReservedFlag : bool {
    StoreOpenReservedFlagClear = false,
};

// The flag a folder is made with (kept as one byte): set on the folder a store
// makes to receive the items of its kind (its default folder), clear on every
// other folder.
enum DefaultFolderFlag : int {
    DefaultFolderFlagClear = 0,
    DefaultFolderFlagSet = 1,
};

// What IAssetQueryResult::GetFilterStatus answers. Every query result of the
// engine passes; Skip is for iterators that filter items out.
enum AssetFilterStatus : int {
    AssetFilterStatusPass = 0,
    AssetFilterStatusSkip = 2,  // the conversion run passes the item over, counting nothing
};

// The status of one query result.
enum AssetQueryStatus : int {
    AssetQueryStatusOK = 0,
    AssetQueryStatusNoItem = 2,
    AssetQueryStatusAbandonFolder = 4,
};

// What IAssetFolder::RetrieveAsset answers.
enum RetrieveAssetResult : int {
    RetrieveAssetFound = 0,
    RetrieveAssetNotFound = 2,
};

// What a target folder's AddAsset did with one item; any other value counts
// as AddAssetStatusNotSupported.
enum AddAssetStatus : int {
    AddAssetStatusWritten = 0,
    AddAssetStatusFailed = 1,
    AddAssetStatusSkipped = 2,
    AddAssetStatusNotSupported = 3,
    AddAssetStatusError = 4,
    AddAssetStatusRetry = 5,
};

struct AddAssetResult {
    int status = AddAssetStatusNotSupported;  // an AddAssetStatus
    std::string outputName;                   // what was written (logged after "Saved As: ")
};

// The attribute bit that keeps a folder and its subtree out of the saved
// folder state.
constexpr unsigned short FolderAttributeNoSave = 0x2000;

}  // namespace KorvaneMIMEEngineCommon
