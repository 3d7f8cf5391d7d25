/*
 * Loads archive files into the folder tree on worker threads and answers the tree's delegate
 * questions. loadStore starts one QThread per request; each runs loadFolder under a process-wide
 * mutex, so one job loads at a time while later ones block, and drops are refused meanwhile. A job
 * takes the opened stores and a fresh cancel flag on the UI thread, opens each path's store,
 * builds its tree rows on its own thread, then hands the store and rows back to the UI thread, or
 * shows an alert for a file that failed or held nothing. shutdown marks the controller as
 * quitting, cancels, and keeps the event loop running until every job thread has ended. The merge
 * options and their enabled flags are plain properties that signal only on a change.
 */
#include "StoreContentViewController.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <mutex>

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include "Alerts.h"
#include "FolderViewController.h"
#include "KVAppInfo.h"
#include "LoadingProgressController.h"
#include "MainThread.h"
#include "TreeNode.h"
#include "assets/AssetKinds.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"
#include "olm/OLMArchiveStore.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// One loading job at a time, for its whole length; a second job waits.
std::mutex& LoadingLock() {
    // A function-local static is built on first use, so it exists before any job locks it;
    // std::mutex does not fix the order in which waiting jobs go next.
    static std::mutex lock;
    return lock;
}

// Cleared while a job runs, so that nothing more is dropped meanwhile.
std::atomic<bool> g_acceptDrops(true);

// The default StoreFactory. It does not look at the file name; acceptDrop filters names before
// loading.
boost::shared_ptr<IAssetStore> MakeArchiveStore(const std::string& path, const std::wstring& displayName) {
    return boost::make_shared<OLMArchiveStore>(path, displayName, std::string());
}

// Linear scan. Because loadFolder adds each store it opens to this list, a path given twice in one
// job opens once and the repeat is skipped without an alert.
bool IsAlreadyOpen(const std::vector<boost::shared_ptr<IAssetStore>>& opened, const IAssetStore& candidate) {
    for (const boost::shared_ptr<IAssetStore>& store : opened)
        if (IsSameSourceStore(candidate.GetStoreType(), candidate.GetPath(), *store)) return true;
    return false;
}

// Any exception from Open becomes StoreOpenResultError and a log line, so the job carries on with
// the next path instead of the exception leaving its thread.
int OpenStore(IAssetStore& store, const boost::shared_ptr<IProgressPresenter>& presenter,
              const boost::shared_ptr<ICancelable>& cancel) {
    try {
        return store.Open(presenter, cancel, boost::shared_ptr<void>(), false, false, boost::shared_ptr<void>(),
                          boost::shared_ptr<void>());
    } catch (const std::exception& e) {
        ReportErrorLine("StoreContentViewController : loadFolder", "%s", e.what());
    } catch (...) {
        ReportErrorLine("StoreContentViewController : loadFolder", "unknown exception while opening %s",
                        store.GetPath().c_str());
    }
    return StoreOpenResultError;
}

// Failures are logged and swallowed, so closing never stops a job or a removal.
void CloseStore(IAssetStore& store) {
    try {
        store.Close();
    } catch (...) {
        ReportErrorLine("StoreContentViewController : loadFolder", "closing %s failed", store.GetPath().c_str());
    }
}

}  // namespace

// For example "Mail.OLM" and "a.olm" match, while "olm" and "a.olm.zip" do not.
bool IsArchiveFileName(const QString& fileName) {
    return fileName.endsWith(QLatin1String(".olm"), Qt::CaseInsensitive);
}

// Both the path and the store type must match; the same path under another type counts as another
// store.
bool IsSameSourceStore(int storeType, const std::string& path, const IAssetStore& store) {
    return boost::filesystem::path(store.GetPath()) == boost::filesystem::path(path) &&
           store.GetStoreType() == storeType;
}

// m_storeFactory starts as MakeArchiveStore, so a controller works without setStoreFactory.
StoreContentViewController::StoreContentViewController(QObject* parent)
    : QObject(parent), m_storeFactory(&MakeArchiveStore) {}

// A job's lambda captures this, so the controller must not be destroyed while one still runs.
StoreContentViewController::~StoreContentViewController() { shutdown(); }

// The job copies the paths (UTF-8 through toStdString), the factory and the progress controller
// now, so changing either outlet later does not affect a job already started. An empty list still
// starts a job, which only sets and clears the loading state.
void StoreContentViewController::loadStore(const QList<QUrl>& urls) {
    LoadingJob job;
    for (const QUrl& url : urls) job.paths.push_back(url.toLocalFile().toStdString());
    job.makeStore = m_storeFactory;
    job.progress = m_loadingProgressController;
    QThread* thread = QThread::create([this, job] { loadFolder(job); });
    thread->setObjectName(QStringLiteral("loading job"));
    thread->setParent(this);
    m_loadingJobs.push_back(thread);
    // The lambda runs in this object's thread, the UI thread. loadingJobsFinished fires only when
    // the list becomes empty, so overlapping jobs give a single signal.
    connect(thread, &QThread::finished, this, [this, thread] {
        m_loadingJobs.erase(std::remove(m_loadingJobs.begin(), m_loadingJobs.end(), thread), m_loadingJobs.end());
        thread->deleteLater();
        if (m_loadingJobs.empty()) Q_EMIT loadingJobsFinished();
    });
    thread->start();
}

// The job's own thread. It reaches the window only through calls performed
// on the UI thread; what it needs of the window it takes there.
void StoreContentViewController::loadFolder(const LoadingJob& job) {
    // The lock is declared before endOfJob, so endOfJob's destructor runs first. Drops are
    // accepted again and the sheet ends before the next waiting job gets the lock and clears
    // g_acceptDrops again.
    std::lock_guard<std::mutex> jobLock(LoadingLock());
    g_acceptDrops = false;

    std::vector<boost::shared_ptr<IAssetStore>> opened;
    CancelFlag cancelFlag;
    // A blocking call, so opened and cancelFlag are set before the loop reads them. During
    // shutdown the flag is set at once and the sheet is never begun.
    PerformOnMainThread(
        this,
        [&] {
            setFolderLoading(true);
            setHideIgnoreEmptyFolders(false);
            opened = m_sourceAssetStoreVector;
            cancelFlag = job.progress->resetCancel();
            if (m_shuttingDown) {
                cancelFlag->store(true);
                return;
            }
            AppStateData* state = AppStateData::getSingleton();
            job.progress->beginProgress(state ? state->mainWindow() : nullptr);
        },
        true);

    // However the job ends, the sheet goes, the window stops showing a load
    // in progress and drops are taken again.
    struct EndOfJob {
        StoreContentViewController* controller;
        LoadingProgressController* progress;
        ~EndOfJob() {
            PerformOnMainThread(
                controller,
                [this] {
                    progress->endProgress();
                    controller->setFolderLoading(false);
                },
                true);
            g_acceptDrops = true;
        }
    } endOfJob{this, job.progress};

    // One presenter and one cancel object serve every path of the job, so a single cancel reaches
    // all of them.
    boost::shared_ptr<IProgressPresenter> presenter = boost::make_shared<LoadingProgressPresenterWrapper>(job.progress);
    boost::shared_ptr<ICancelable> cancel = boost::make_shared<LoadingCancelable>(cancelFlag);
    for (const std::string& path : job.paths) {
        // The display name is the last path element only.
        const std::wstring name = PathComponentToWide(boost::filesystem::path(path).filename().string());
        boost::shared_ptr<IAssetStore> store;
        // A factory exception leaves store null, and the path is then reported like a file that
        // failed to open.
        try {
            store = job.makeStore(path, name);
        } catch (const std::exception& e) {
            ReportErrorLine("StoreContentViewController : loadFolder", "%s", e.what());
        }
        if (store && IsAlreadyOpen(opened, *store)) continue;
        // For example, a null store gives StoreOpenResultError and skips OpenStore.
        int result = store ? OpenStore(*store, presenter, cancel) : int(StoreOpenResultError);
        // A file that opens but holds nothing to convert is no archive to
        // show: the user is told why, in the engine's words.
        const std::wstring nothing = result == StoreOpenResultOpened ? NothingToConvertText(*store) : std::wstring();
        std::unique_ptr<TreeNode> rows;
        if (result == StoreOpenResultOpened && nothing.empty()) {
            // The rows are made here rather than on the UI thread, which a
            // hundred thousand folders would keep busy for a long while.
            rows = FolderViewController::makeStoreNode(store, cancel);
            // A cancel during row building turns an opened store into a cancelled one, so it is
            // closed and the loop stops.
            if (cancel->IsCancelled()) result = StoreOpenResultCancelled;
        }
        // Checked again because the cancel check above can have changed result.
        if (result == StoreOpenResultOpened && nothing.empty()) {
            opened.push_back(store);
            // Blocking, so store and rows, captured by reference, stay valid until the UI thread
            // has taken them.
            PerformOnMainThread(
                this,
                [&] {
                    // The store goes into the vector before its rows reach the tree, so delegate
                    // calls from the tree can already find it.
                    m_sourceAssetStoreVector.push_back(store);
                    addLastStoreToFolderView(std::move(rows));
                },
                true);
            continue;
        }
        // The reason is read before CloseStore, while the store is still open.
        const std::wstring unreadable =
            result == StoreOpenResultError && store ? store->GetUnreadableReason() : std::wstring();
        if (store) CloseStore(*store);
        // After a cancel, the remaining paths are left untouched and no alert is shown.
        if (result == StoreOpenResultCancelled) break;
        if (result == StoreOpenResultError || !nothing.empty())
            PerformOnMainThread(
                this, [&] { showLoadFailure(path, nothing, unreadable); }, true);
    }
}

// Called once for each store, on the UI thread, while its job still runs.
void StoreContentViewController::addLastStoreToFolderView(std::unique_ptr<TreeNode> rows) {
    m_folderViewController->addStoreNodeToFolderView(std::move(rows));
    setFolderLoading(false);
    m_folderViewController->setShowHeaderRows(true);
}

void StoreContentViewController::showLoadFailure(const std::string& path, const std::wstring& nothing,
                                                 const std::wstring& unreadable) {
    // No alert during shutdown, while the UI thread is only serving jobs until they end.
    if (m_shuttingDown) return;
    AlertRequest alert;
    alert.message = tr("Error occurred while loading a OLM file");
    // Paths and engine texts have their control characters escaped before they are shown.
    const QString shownPath = QString::fromStdString(EscapeControlCharacters(path, false));
    // The engine's text is shown alone. The access-rights and support advice goes only with files
    // that could not be read.
    if (!nothing.empty()) {
        alert.informativeText = QString::fromStdWString(EscapeControlCharacters(nothing, false));
    } else {
        const QString what =
            unreadable.empty()
                ? tr("The file \"%1\" could not be read as an Outlook for Mac archive.").arg(shownPath)
                : tr("The file \"%1\" could not be read as an Outlook for Mac archive: %2.")
                      .arg(shownPath, QString::fromStdWString(EscapeControlCharacters(unreadable, false)));
        alert.informativeText = what + QStringLiteral("\n\n") +
                                tr("Please check that you have the access rights to the source path. If the "
                                   "problem persists, please contact support at %1.")
                                    .arg(QString::fromStdString(KVAppInfo().GetSupportEmail()));
    }
    alert.buttons << tr("Ok");
    AppStateData* state = AppStateData::getSingleton();
    RunAlertModal(state ? state->mainWindow() : nullptr, alert);
}

void StoreContentViewController::cancelForQuit() {
    m_shuttingDown = true;
    if (m_loadingProgressController) m_loadingProgressController->clickCancel();
}

void StoreContentViewController::shutdown() {
    cancelForQuit();
    // A job may be waiting for the UI thread (its sheet, the tree, an alert),
    // so the UI thread keeps serving it while it waits for the job.
    for (QThread* thread : std::vector<QThread*>(m_loadingJobs))
        while (!thread->wait(20)) QCoreApplication::processEvents();
}

SelectedItemList StoreContentViewController::getSelectedItems() const {
    SelectedItemList items;
    // With no folder view set, the list is empty.
    if (m_folderViewController) m_folderViewController->getSelectedItems(nullptr, items);
    return items;
}

// The control's indexes are the export numbers: Apple Mail (0) merges
// contacts and events by itself and Entourage (1) writes no such files, while
// EML (2) and MBOX (3) apply the two options, so the user must be able to
// change them there.
void StoreContentViewController::outputFormatChanged(int index) {
    // An index outside 0 to 3 leaves both enabled flags as they are.
    if (index == 0 || index == 1) setMergeEnabled(false);
    if (index == 2 || index == 3) setMergeEnabled(true);
}

// Both flags always take the same value, but each signals only if it changed.
void StoreContentViewController::setMergeEnabled(bool enabled) {
    if (enabled != m_mergeContactsEnabled) {
        m_mergeContactsEnabled = enabled;
        Q_EMIT mergeContactsEnabledChanged(enabled);
    }
    if (enabled != m_mergeCalendarEnabled) {
        m_mergeCalendarEnabled = enabled;
        Q_EMIT mergeCalendarEnabledChanged(enabled);
    }
}

// Setters return early on an unchanged value, so no redundant change signals go out.
void StoreContentViewController::setMergeContacts(bool merge) {
    if (merge == m_mergeContacts) return;
    m_mergeContacts = merge;
    Q_EMIT mergeContactsChanged(merge);
}

void StoreContentViewController::setMergeCalendar(bool merge) {
    if (merge == m_mergeCalendar) return;
    m_mergeCalendar = merge;
    Q_EMIT mergeCalendarChanged(merge);
}

void StoreContentViewController::setFolderLoading(bool loading) {
    if (loading == m_folderLoading) return;
    m_folderLoading = loading;
    Q_EMIT folderLoadingChanged(loading);
}

void StoreContentViewController::setHideIgnoreEmptyFolders(bool hide) {
    if (hide == m_hideIgnoreEmptyFolders) return;
    m_hideIgnoreEmptyFolders = hide;
    Q_EMIT hideIgnoreEmptyFoldersChanged(hide);
}

// The store type is ignored; only the folder type picks the icon.
QString StoreContentViewController::getFolderIconNameForFolderType(int folderType, int) {
    switch (folderType) {
        case FolderTypeCalendar: return QStringLiteral("Calendar.png");
        case FolderTypeContacts: return QStringLiteral("Contact.png");
        case FolderTypeGeneric: return QStringLiteral("AssetFolder.png");
        case FolderTypeGroup: return QStringLiteral("FolderGroup.png");
        case FolderTypeStoreRoot: return QStringLiteral("Outlook2015Logo.png");
        default: return QStringLiteral("Folder.png");
    }
}

QString StoreContentViewController::getTooltipForStore(boost::shared_ptr<IAssetStore> store) {
    return store ? QString::fromStdString(EscapeControlCharacters(store->GetPath(), false)) : QString();
}

// The match is by type and path, so the store closed is the one held in the vector. The loop
// returns right after erase, because the iterator is then invalid.
void StoreContentViewController::removedStoreFromView(boost::shared_ptr<IAssetStore> store) {
    if (!store) return;
    for (std::vector<boost::shared_ptr<IAssetStore>>::iterator it = m_sourceAssetStoreVector.begin();
         it != m_sourceAssetStoreVector.end(); ++it) {
        if (!IsSameSourceStore(store->GetStoreType(), store->GetPath(), **it)) continue;
        CloseStore(**it);
        m_sourceAssetStoreVector.erase(it);
        return;
    }
}

bool StoreContentViewController::validateDrop(const QStringList& fileNames) {
    // While a job runs, every drop is refused, even one holding archives.
    if (!g_acceptDrops) return false;
    for (const QString& name : fileNames)
        if (IsArchiveFileName(name)) return true;
    return false;
}

bool StoreContentViewController::acceptDrop(const QStringList& fileNames) {
    // A drop with no archive names still calls loadStore with an empty list and returns false.
    if (fileNames.isEmpty()) return false;
    QList<QUrl> archives;
    for (const QString& name : fileNames)
        if (IsArchiveFileName(name)) archives.append(QUrl::fromLocalFile(name));
    loadStore(archives);
    return !archives.isEmpty();
}
