#pragma once
// What the folder tree asks of the controller that owns the opened stores.
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetStore.h"

class IStoreViewDelegate {
public:
    virtual ~IStoreViewDelegate() = default;
    // The image name of a folder row ("Calendar.png", ...).
    virtual QString getFolderIconNameForFolderType(int folderType, int storeType) = 0;
    virtual QString getTooltipForStore(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore> store) = 0;
    // The tree has dropped the store's rows; the owner closes the store.
    virtual void removedStoreFromView(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore> store) = 0;
    // Files dragged over or dropped on the tree, as local paths.
    virtual bool validateDrop(const QStringList& fileNames) = 0;
    virtual bool acceptDrop(const QStringList& fileNames) = 0;
};
