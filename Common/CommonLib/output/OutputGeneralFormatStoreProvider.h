#pragma once
// The output store provider of the general output tree (Apple Mail mailboxes,
// mbox, EML): under one root it plans "Mails", "Contacts", "Calendar",
// "Notes" and "Tasks", each with one output store that is created and opened
// when the first item of its kind arrives.
#include <map>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "output/IOutputStoreProvider.h"

namespace KorvaneMIMEEngineCommon {

class OutputGeneralFormatStoreProvider : public IOutputStoreProvider,
                                         public boost::enable_shared_from_this<OutputGeneralFormatStoreProvider> {
public:
    // The kinds that get a top folder and a store of their own: mail,
    // contacts, calendar events, notes, tasks.
    static constexpr int kKindCount = 5;

    // formatCode is the StoreType of the mail store: StoreTypeAppleMailArchive
    // or StoreTypeMBOX make mbox stores of that type, any other value an EML
    // store (the output format's row passes its store type). Kinds in
    // mergedKinds get single-file stores; contacts, events, tasks and notes in
    // flatKinds always go to their store's default folder. With
    // folderPerSourceStore each source store gets a subfolder of its own.
    // openArgA and openArgB are handed unread to every output store's Open
    // (IAssetStore::Open says what they are for); the export passes them
    // empty. Computes the top-folder paths (each made unique under rootDir)
    // and creates nothing on disk.
    OutputGeneralFormatStoreProvider(const std::string& rootDir, int formatCode, const std::vector<int>& mergedKinds,
                                     const std::vector<int>& flatKinds, bool folderPerSourceStore,
                                     boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB);
    ~OutputGeneralFormatStoreProvider() override;

    boost::shared_ptr<IAssetFolderMutable> GetTargetFolder(boost::shared_ptr<IAssetFolder> sourceFolder,
                                                           boost::shared_ptr<IAsset> asset,
                                                           bool useDefaultFolder) override;
    // In the order e-mail, contact, calendar event, note, task; stores not
    // created yet are left out.
    std::vector<boost::shared_ptr<IAssetStore>> GetOutputStores() override;
    int CloseOutputStores(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ILogger> logger) override;

    // The planned top-folder path of an asset kind (2 to 6), "" for others.
    std::string GetTopFolderPath(int assetKind) const;

protected:
    // Creates and opens the store of a kind unless it exists: 0 (also for
    // kinds without a store), or what the failed Open answered. A store that
    // fails to open is not kept, so the next item of its kind tries again.
    int EnsureOutputStore(int assetKind);
    // The unopened output store for a kind over its top-folder path.
    virtual boost::shared_ptr<IAssetStoreMutable> MakeOutputStore(int assetKind, const std::string& path);

private:
    struct KindSlot;
    KindSlot* SlotFor(int assetKind);
    const KindSlot* SlotFor(int assetKind) const;
    boost::shared_ptr<IAssetFolderMutable> MappedRoot(KindSlot& slot, const boost::shared_ptr<IAssetFolder>& source);
    bool IsIn(const std::vector<int>& kinds, int kind) const;

    struct KindSlot {
        int assetKind;
        std::string topFolderPath;
        // Mapped root per source store, keyed by the store object's identity.
        std::map<boost::shared_ptr<IAssetStore>, boost::shared_ptr<IAssetFolderMutable>> mappedRoots;
        boost::shared_ptr<IAssetStoreMutable> store;
        bool openFailureReported = false;
    };

    std::string m_rootDir;
    KindSlot m_slots[kKindCount];  // mail, contacts, calendar, notes, tasks
    boost::shared_ptr<void> m_openArgA;
    boost::shared_ptr<void> m_openArgB;
    std::vector<int> m_mergedKinds;
    std::vector<int> m_flatKinds;
    int m_formatCode;
    bool m_folderPerSourceStore;
};

}  // namespace KorvaneMIMEEngineCommon
