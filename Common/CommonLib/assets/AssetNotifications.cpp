#include "assets/AssetNotifications.h"

#include "assets/AssetFolderBase.h"
#include "assets/AssetStoreBase.h"

namespace KorvaneMIMEEngineCommon {

namespace {

uint64_t g_folderCreateTypeId = 0;
uint64_t g_folderDeleteTypeId = 0;
uint64_t g_folderAttributeUpdateTypeId = 0;
uint64_t g_folderMoveTypeId = 0;
uint64_t g_storeUpdateContentTypeId = 0;
uint64_t g_storeOpenTypeId = 0;
uint64_t g_storeCloseTypeId = 0;

uint64_t Assigned(uint64_t& idVariable) {
    AssignNotificationTypeId(idVariable);
    return idVariable;
}

// Gives the engine's classes their ids in a fixed order at start-up, so ids
// are the same in every run and no id is first taken on a worker thread.
// The gaps keep room for notification kinds this engine does not define.
struct StartupTypeIds {
    StartupTypeIds() {
        AssetFolderBase::StaticTypeId();
        AssetStoreBase::StaticTypeId();
        KVStoreNotificationBase::StaticTypeId();
        for (int i = 2; i <= 9; ++i) {
            uint64_t unused = 0;
            AssignNotificationTypeId(unused);
        }
        AssetFolderCreateNotification::StaticTypeId();
        AssetFolderDeleteNotification::StaticTypeId();
        AssetFolderAttributeUpdateNotification::StaticTypeId();
        AssetFolderMoveNotification::StaticTypeId();
        AssetStoreUpdateContentNotification::StaticTypeId();
        AssetStoreOpenNotification::StaticTypeId();
        AssetStoreCloseNotification::StaticTypeId();
        for (int i = 17; i <= 18; ++i) {
            uint64_t unused = 0;
            AssignNotificationTypeId(unused);
        }
    }
};

const StartupTypeIds g_startupTypeIds;

}  // namespace

uint64_t AssetFolderCreateNotification::StaticTypeId() { return Assigned(g_folderCreateTypeId); }
uint64_t AssetFolderDeleteNotification::StaticTypeId() { return Assigned(g_folderDeleteTypeId); }
uint64_t AssetFolderAttributeUpdateNotification::StaticTypeId() { return Assigned(g_folderAttributeUpdateTypeId); }
uint64_t AssetFolderMoveNotification::StaticTypeId() { return Assigned(g_folderMoveTypeId); }
uint64_t AssetStoreUpdateContentNotification::StaticTypeId() { return Assigned(g_storeUpdateContentTypeId); }
uint64_t AssetStoreOpenNotification::StaticTypeId() { return Assigned(g_storeOpenTypeId); }
uint64_t AssetStoreCloseNotification::StaticTypeId() { return Assigned(g_storeCloseTypeId); }

}  // namespace KorvaneMIMEEngineCommon
