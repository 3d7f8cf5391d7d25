/*
 * Declares the notifications that asset stores and folders post; each derives from
 * KVStoreNotificationBase, is built from the posting sender and answers GetTypeId with its own
 * class's StaticTypeId, so a receiver can compare an incoming notification against a class id
 * before casting it. The folder-bearing kinds hold their folder through a weak pointer, so a
 * receiver must lock it and cope with an empty result once the folder is gone. The delete and
 * content-update kinds carry folder ids as strings instead.
 */
#pragma once
// The notifications that stores and folders post to KVNotificationCenter.
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "core/KVNotification.h"

namespace KorvaneMIMEEngineCommon {

// Only weak pointers to it appear here, so a forward declaration is enough.
class IAssetFolder;

// Carries nothing but its sender.
class AssetStoreOpenNotification : public KVStoreNotificationBase {
public:
    explicit AssetStoreOpenNotification(const boost::shared_ptr<IKVNotificationSender>& sender)
        : KVStoreNotificationBase(sender) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    static uint64_t StaticTypeId();
};

class AssetStoreCloseNotification : public KVStoreNotificationBase {
public:
    explicit AssetStoreCloseNotification(const boost::shared_ptr<IKVNotificationSender>& sender)
        : KVStoreNotificationBase(sender) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    static uint64_t StaticTypeId();
};

// A receiver gets the new folder through GetFolder.
class AssetFolderCreateNotification : public KVStoreNotificationBase {
public:
    AssetFolderCreateNotification(const boost::shared_ptr<IKVNotificationSender>& sender,
                                  const boost::weak_ptr<IAssetFolder>& folder)
        : KVStoreNotificationBase(sender), m_folder(folder) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    // Returns a copy of the weak pointer; locking it yields null when the folder no longer exists.
    virtual boost::weak_ptr<IAssetFolder> GetFolder() { return m_folder; }
    static uint64_t StaticTypeId();

private:
    boost::weak_ptr<IAssetFolder> m_folder;
};

// Names the changed folders by id rather than by pointer.
class AssetStoreUpdateContentNotification : public KVStoreNotificationBase {
public:
    AssetStoreUpdateContentNotification(const boost::shared_ptr<IKVNotificationSender>& sender,
                                        const std::set<std::string>& folderIds)
        : KVStoreNotificationBase(sender), m_folderIds(folderIds) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    // The reference stays valid only as long as this notification lives.
    const std::set<std::string>& GetFolderIds() const { return m_folderIds; }
    static uint64_t StaticTypeId();

private:
    // A copy of the set taken at construction, so later changes to the caller's set do not show
    // here.
    std::set<std::string> m_folderIds;
};

// Holds only the id of the deleted folder, never a pointer to it.
class AssetFolderDeleteNotification : public KVStoreNotificationBase {
public:
    AssetFolderDeleteNotification(const boost::shared_ptr<IKVNotificationSender>& sender, const std::string& folderId)
        : KVStoreNotificationBase(sender), m_folderId(folderId) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    const std::string& GetFolderId() const { return m_folderId; }
    static uint64_t StaticTypeId();

private:
    std::string m_folderId;
};

class AssetFolderAttributeUpdateNotification : public KVStoreNotificationBase {
public:
    // Names one attribute per notification; a change to several attributes needs several
    // notifications.
    AssetFolderAttributeUpdateNotification(const boost::shared_ptr<IKVNotificationSender>& sender,
                                           const boost::weak_ptr<IAssetFolder>& folder,
                                           const std::string& attributeName)
        : KVStoreNotificationBase(sender), m_folder(folder), m_attributeName(attributeName) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    virtual boost::weak_ptr<IAssetFolder> GetFolder() { return m_folder; }
    // Returns the name by value, unlike the reference getters of the id-based kinds.
    virtual std::string GetAttributeName() { return m_attributeName; }
    static uint64_t StaticTypeId();

private:
    boost::weak_ptr<IAssetFolder> m_folder;
    std::string m_attributeName;
};

// GetFolder gives the folder as it is when read, not where it was before the move.
class AssetFolderMoveNotification : public KVStoreNotificationBase {
public:
    AssetFolderMoveNotification(const boost::shared_ptr<IKVNotificationSender>& sender,
                                const boost::weak_ptr<IAssetFolder>& folder)
        : KVStoreNotificationBase(sender), m_folder(folder) {}
    uint64_t GetTypeId() override { return StaticTypeId(); }
    virtual boost::weak_ptr<IAssetFolder> GetFolder() { return m_folder; }
    static uint64_t StaticTypeId();

private:
    boost::weak_ptr<IAssetFolder> m_folder;
};

}  // namespace KorvaneMIMEEngineCommon
