#pragma once
// The opened archives. Loads the archives the user chose or dropped, one
// engine store per file, on a worker thread behind the loading sheet, and
// hands each opened store to the folder tree; closes a store when the tree
// drops it; answers the tree's questions (icons, tooltips, drops); holds the
// merge options and hands out the current selection.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "AppStateData.h"
#include "IStoreViewDelegate.h"
#include "assets/IAssetStore.h"

class FolderViewController;
class LoadingProgressController;
class QThread;
class TreeNode;

// Whether the file name is an archive's: ".olm" in any letter case.
bool IsArchiveFileName(const QString& fileName);

// Whether store is the store of that type at that path (paths compared
// element by element).
bool IsSameSourceStore(int storeType, const std::string& path, const KorvaneMIMEEngineCommon::IAssetStore& store);

class StoreContentViewController : public QObject, public IStoreViewDelegate {
    Q_OBJECT
    Q_PROPERTY(bool folderLoading READ folderLoading NOTIFY folderLoadingChanged)
    Q_PROPERTY(bool hideIgnoreEmptyFolders READ hideIgnoreEmptyFolders NOTIFY hideIgnoreEmptyFoldersChanged)
    Q_PROPERTY(bool mergeContacts READ mergeContacts WRITE setMergeContacts NOTIFY mergeContactsChanged)
    Q_PROPERTY(bool mergeCalendar READ mergeCalendar WRITE setMergeCalendar NOTIFY mergeCalendarChanged)
    Q_PROPERTY(bool mergeContactsEnabled READ mergeContactsEnabled NOTIFY mergeContactsEnabledChanged)
    Q_PROPERTY(bool mergeCalendarEnabled READ mergeCalendarEnabled NOTIFY mergeCalendarEnabledChanged)

public:
    // Makes the (unopened) store of an archive file; the default makes an
    // archive store keeping its folder state in memory.
    typedef std::function<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>(const std::string& path,
                                                                                  const std::wstring& displayName)>
        StoreFactory;

    explicit StoreContentViewController(QObject* parent);
    // Cancels and waits for any loading job.
    ~StoreContentViewController() override;

    // The outlets.
    void setFolderViewController(FolderViewController* controller) { m_folderViewController = controller; }
    void setLoadingProgressController(LoadingProgressController* controller) {
        m_loadingProgressController = controller;
    }
    void setStoreFactory(StoreFactory factory) { m_storeFactory = std::move(factory); }

    // Starts a loading job for the files and returns at once.
    void loadStore(const QList<QUrl>& urls);
    // The ticked folders, in tree order.
    SelectedItemList getSelectedItems() const;
    // The output-format control chose the format at index.
    void outputFormatChanged(int index);

    // The opened stores in opening order.
    const std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>>& sourceAssetStores() const {
        return m_sourceAssetStoreVector;
    }
    // Whether a loading job runs or waits for its turn.
    bool hasLoadingJobs() const { return !m_loadingJobs.empty(); }
    // Cancels every loading job and waits until they have ended; jobs
    // started afterwards load nothing. Called when the application quits.
    void shutdown();
    // The application quits once loading has ended: every loading job is
    // cancelled (and jobs started afterwards load nothing); returns at once.
    void cancelForQuit();

    bool folderLoading() const { return m_folderLoading; }
    bool hideIgnoreEmptyFolders() const { return m_hideIgnoreEmptyFolders; }
    bool mergeContacts() const { return m_mergeContacts; }
    void setMergeContacts(bool merge);
    bool mergeCalendar() const { return m_mergeCalendar; }
    void setMergeCalendar(bool merge);
    bool mergeContactsEnabled() const { return m_mergeContactsEnabled; }
    bool mergeCalendarEnabled() const { return m_mergeCalendarEnabled; }

    // IStoreViewDelegate
    QString getFolderIconNameForFolderType(int folderType, int storeType) override;
    QString getTooltipForStore(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore> store) override;
    void removedStoreFromView(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore> store) override;
    bool validateDrop(const QStringList& fileNames) override;
    bool acceptDrop(const QStringList& fileNames) override;

Q_SIGNALS:
    void folderLoadingChanged(bool loading);
    void hideIgnoreEmptyFoldersChanged(bool hide);
    void mergeContactsChanged(bool merge);
    void mergeCalendarChanged(bool merge);
    void mergeContactsEnabledChanged(bool enabled);
    void mergeCalendarEnabledChanged(bool enabled);
    // The last running loading job has ended.
    void loadingJobsFinished();

private:
    // Everything a loading job needs, taken on the UI thread when it is asked for.
    struct LoadingJob {
        std::vector<std::string> paths;  // UTF-8
        StoreFactory makeStore;
        LoadingProgressController* progress;
    };
    void loadFolder(const LoadingJob& job);
    // Shows the last opened store with its rows, made by the job.
    void addLastStoreToFolderView(std::unique_ptr<TreeNode> rows);
    // nothing: what the engine said of a file that opened but holds nothing
    // to convert; unreadable: why one that did not open could not be read.
    // Either may be empty, when the engine said nothing.
    void showLoadFailure(const std::string& path, const std::wstring& nothing, const std::wstring& unreadable);
    void setFolderLoading(bool loading);
    void setHideIgnoreEmptyFolders(bool hide);
    void setMergeEnabled(bool enabled);

    std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>> m_sourceAssetStoreVector;
    FolderViewController* m_folderViewController = nullptr;
    LoadingProgressController* m_loadingProgressController = nullptr;
    StoreFactory m_storeFactory;
    std::vector<QThread*> m_loadingJobs;
    bool m_shuttingDown = false;
    bool m_folderLoading = false;
    bool m_hideIgnoreEmptyFolders = false;
    bool m_mergeContacts = true;
    bool m_mergeCalendar = true;
    bool m_mergeContactsEnabled = false;
    bool m_mergeCalendarEnabled = false;
};
