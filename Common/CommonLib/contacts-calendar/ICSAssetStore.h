#pragma once
// A tree of directories holding .ics files: a source of calendar events (or
// tasks) and the target the output providers write events and tasks into.
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "contacts-calendar/ICSAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

class ICSAssetStore : public AssetStoreBase {
public:
    // An empty display name gives "EML Store".
    ICSAssetStore(const std::string& rootPath, const std::string& defaultFolderPath, const std::wstring& displayName,
                  bool singleFile, const std::string& databasePath, bool tasks);

    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int folderType) override { return folderType == FolderTypeCalendar; }
    int SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) override;
    boost::shared_ptr<IAssetFolder> GetDefaultFolder(int assetKind) override {
        return GetDefaultFolderMutable(assetKind, false);
    }
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;

    // Adds the folders below path to parent: 0, or 1 when cancelled.
    int ScanFolderTree(const std::string& path, boost::shared_ptr<ICSAssetFolder> parent,
                       boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       int depth = 0);

private:
    boost::shared_ptr<ICSAssetFolder> MakeFolder(const std::string& path, boost::shared_ptr<IAssetFolderMutable> parent,
                                                 int defaultFolderFlag);

    bool m_singleFile;
    boost::shared_ptr<ICSAssetFolder> m_defaultFolder;
    std::string m_defaultFolderPath;
    bool m_tasks;
    // Where this store's series went, for every folder of it.
    boost::shared_ptr<ICalSeriesFiles> m_seriesFiles;
};

}  // namespace KorvaneMIMEEngineCommon
