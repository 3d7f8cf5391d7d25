#pragma once
// A folder of a store: read side (IAssetFolder) and write side
// (IAssetFolderMutable). Every folder of the engine is an AssetFolderBase.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/AssetKinds.h"
#include "assets/IAsset.h"
#include "assets/IAssetIterator.h"
#include "core/KVNotification.h"

namespace KorvaneMIMEEngineCommon {

class IAssetStore;
class IProgressPresenter;
class ICancelable;
class ILogger;

class IAssetFolder : public IKVNotificationSender {
public:
    ~IAssetFolder() override = default;
    virtual int GetFolderType() const = 0;
    // Items in the folder; -1 until the folder has counted them.
    virtual int64_t GetAssetCount() const = 0;
    // Reserved slots (A to E): placeholders that keep every other operation in
    // its place in the interface, so that one can be filled later without
    // moving the rest; they answer fixed values and nothing in the engine
    // calls them.
    virtual int64_t ReservedA() { return 0; }
    virtual int64_t ReservedB() { return 0; }
    virtual std::wstring GetDisplayName(bool forDisplay) const = 0;
    // "/"-separated path inside the store, always ending in "/".
    virtual std::wstring GetPath() const = 0;
    virtual std::string GetStoragePath() const = 0;
    virtual boost::shared_ptr<IAssetFolder> GetParentFolder() const = 0;
    virtual boost::shared_ptr<IAssetStore> GetStore() const = 0;
    virtual int LoadContents() = 0;
    virtual int LoadSubFolders() = 0;
    virtual std::vector<boost::shared_ptr<IAssetFolder>> GetSubFolders() = 0;
    // Children built so far; does not load lazy children.
    virtual unsigned GetSubFolderCount() const = 0;
    virtual boost::shared_ptr<IAssetFolder> GetSubFolderByName(const std::wstring& name) = 0;
    virtual boost::shared_ptr<IAssetFolder> GetSubFolderById(const std::string& folderId) = 0;
    // The percent-escaped UTF-8 path; unique within a store.
    virtual std::string GetFolderId() const = 0;
    virtual uint16_t GetAttributes() const = 0;
    // A new iterator over the items for options 0, none otherwise.
    virtual boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options,
                                                                  boost::shared_ptr<IProgressPresenter> presenter,
                                                                  boost::shared_ptr<ICancelable> cancel,
                                                                  boost::shared_ptr<ILogger> logger) = 0;
    // A RetrieveAssetResult: found, with the asset at itemPath, or not found.
    virtual int RetrieveAsset(const std::string& itemPath, int option, int reserved,
                              boost::shared_ptr<IAsset>& asset) = 0;
    virtual int ReservedC() { return 2; }
    virtual boost::weak_ptr<IAssetStore> GetStoreWeakPtr() const = 0;
};

class IAssetFolderMutable : public IAssetFolder {
public:
    ~IAssetFolderMutable() override = default;
    virtual boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                                     const std::string& folderId) = 0;
    // 0 done, 2 refused.
    virtual int Delete() = 0;
    virtual int Rename(const std::wstring& newName) = 0;
    virtual int MoveTo(boost::shared_ptr<IAssetFolderMutable> newParent) = 0;
    // The add-asset protocol: Begin once before the first item of a stretch
    // that goes into this folder, AddAsset per item, End after the last.
    virtual bool BeginAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                                boost::shared_ptr<ILogger> logger) = 0;
    virtual void EndAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                              boost::shared_ptr<ILogger> logger) = 0;
    virtual AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                                    boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                                    const std::string& itemName) = 0;
    virtual std::vector<boost::shared_ptr<IAssetFolderMutable>> GetSubFoldersMutable() = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> GetSubFolderMutableByName(const std::wstring& name) = 0;
    virtual boost::shared_ptr<IAssetFolderMutable> GetSubFolderMutableById(const std::string& folderId) = 0;
    // name, or name + " (n)" with the smallest n >= 1 that no child has.
    virtual std::wstring MakeUniqueSubFolderName(const std::wstring& name) = 0;
    virtual void SetAttributes(uint16_t attributes) = 0;
    virtual std::string ReservedD() { return std::string(); }
    // Renews the path and id of this folder and its subtree from its place.
    virtual void UpdatePath() = 0;
    virtual std::list<std::string> ReservedE() { return std::list<std::string>(); }
};

}  // namespace KorvaneMIMEEngineCommon
