// Loading archives: the sample archive into the tree, a file that is no
// archive, a path that is no file, a file cut before its first folder, an
// archive chosen twice, Cancel during a load, drops, the open panel, and how
// the job reaches the window.
#include <QDragEnterEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>
#include <atomic>

#include <boost/make_shared.hpp>

#include "AppStateData.h"
#include "FolderNodeData.h"
#include "FolderOutlineView.h"
#include "FolderTreeModel.h"
#include "FolderViewController.h"
#include "LoadingProgressController.h"
#include "MainWindow.h"
#include "OpenDatabaseWindowController.h"
#include "Sheet.h"
#include "StoreContentViewController.h"
#include "TreeNode.h"
#include "app_test_support.h"
#include "assets/AssetKinds.h"
#include "support/SpecialFiles.h"

using namespace app_test;
using namespace KorvaneMIMEEngineCommon;

namespace {

const QStringList kSampleRows = {
    "outlook_example.olm|9|?|1", "  On My Computer|8|?|1",
    "    Address Book|4|?|1",    "      Contacts|2|5|1",
    "    Calendar|4|?|1",        "      Calendar|1|8|1",
    "    Deleted Items|4|0|1",   "    Drafts|4|2|1",
    "    Inbox|4|0|1",           "    Junk E-mail|4|0|1",
    "    Outbox|4|0|1",          "    Outlook PST|4|0|1",
    "      Archive|4|1|1",       "      Deleted Items|4|0|1",
    "      Drafts|4|3|1",        "      Inbox|4|1|1",
    "      Junk Email|4|0|1",    "      Outbox|4|0|1",
    "      RSS Feeds|4|0|1",     "        Reuters: Company News|4|0|1",
    "      Sent Items|4|0|1",    "    Sent Items|4|0|1",
};

// Sends a drag over the folder view and, when it is taken, the drop;
// answers whether the drag was taken.
bool DragAndDrop(FolderOutlineView* view, const QStringList& paths, bool drop = true) {
    // The drag-enter, the drag-move and the drop share one MIME payload built from the paths. Each
    // step must be accepted before the next is sent. With drop false, only acceptance is tested
    // and nothing is loaded.
    QMimeData mime;
    mime.setUrls(FileUrls(paths));
    const QPoint at = view->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    if (!move.isAccepted()) return false;
    if (!drop) return true;
    QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &dropEvent);
    return dropEvent.isAccepted();
}

// Display names come in the order sourceAssetStores returns the stores, so tests compare both
// which stores are open and their order.
QStringList StoreNames(StoreContentViewController* controller) {
    QStringList names;
    for (const boost::shared_ptr<IAssetStore>& store : controller->sourceAssetStores())
        names << QString::fromStdWString(store->GetDisplayName());
    return names;
}

}  // namespace

class LoadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. It builds the fixtures that m_dir keeps for every test: a text
    // file under an archive extension, an empty notes.txt, two links to the sample and a subfolder
    // named sub.
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
        REQUIRE_SAMPLE_ARCHIVE_QT();
        QVERIFY(m_dir.isValid());
        QFile junk(m_dir.filePath("broken.olm"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("This is a text file, not an archive.\n");
        junk.close();
        QFile text(m_dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The license is marked as agreed before any window is shown.
        text.close();
        // The sample again under upper-case extensions (links, not copies).
        QVERIFY(QFile::link(SamplePath(), m_dir.filePath("Copy.OLM")));
        QVERIFY(QFile::link(SamplePath(), m_dir.filePath("Other.Olm")));
        QVERIFY(QDir(m_dir.path()).mkdir("sub"));
    }

    // Each test gets a freshly shown main window. The controller pointers are owned by that window
    // and are valid only until cleanup resets it.
    void init() {
        m_window = ShowMainWindow();
        QVERIFY(m_window);
        m_stores = m_window->storeContentViewController();
        m_folders = m_window->folderViewController();
    }
    void cleanup() { m_window.reset(); }

    void theSampleArchiveAsATree() {
        AlertRecorder alerts;
        QSignalSpy messages(m_window->loadingProgressController(), &LoadingProgressController::filePathChanged);
        m_stores->loadStore(FileUrls({SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        QVERIFY(alerts.alerts.empty());
        QVERIFY(!m_stores->folderLoading());
        QVERIFY(!m_window->loadingProgressController()->progressWindow()->isVisible());
        QCOMPARE(m_window->loadingProgressController()->filePath(), SamplePath());

        // Rows are rendered by TreeRows, indented two spaces per level below the archive row, and
        // must match kSampleRows exactly, order included.
        QCOMPARE(TreeRows(m_folders), kSampleRows);
        QVERIFY(m_folders->showHeaderRows());
        QStringList filters;
        for (int filter = 0; filter < KindFilterCount; ++filter)
            filters << QString::number(m_folders->kindFilter(filter));
        QCOMPARE(filters, QStringList({"1", "1", "1", "-2", "-2"}));

        // Every row shows its icon; the archive its tooltip (the path).
        TreeNode* archive = FindNode(m_folders, {"outlook_example.olm"});
        QCOMPARE(m_folders->toolTipForNode(archive), SamplePath());
        // The lambda is held in a std::function so that it can call itself on each child and walk
        // the whole tree below the root.
        std::function<void(TreeNode*)> checkIcons = [&](TreeNode* node) {
            for (TreeNode* child : node->children()) {
                QVERIFY2(!m_folders->iconForNode(child).isNull(),
                         qPrintable(child->nodeData()->attributedDescription().name));
                checkIcons(child);
            }
        };
        checkIcons(m_folders->rootNode());
        const QModelIndex contacts = m_folders->model()->indexForNode(
            FindNode(m_folders, {"outlook_example.olm", "On My Computer", "Address Book", "Contacts"}));
        // The count text shows the same 5 that is the third field of the Contacts row in
        // kSampleRows, padded with two leading spaces.
        QCOMPARE(contacts.data(FolderTreeModel::CountTextRole).toString(), QStringLiteral("  [5]"));
        QCOMPARE(contacts.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // Hiding empty folders keeps the folders not counted and those with items below.
        m_folders->setIgnoreEmptyFolders(true);
        // Compared with kSampleRows, rows whose third field is 0 are dropped unless something
        // below them counts. For example, Outlook PST|4|0 stays because Archive, Drafts and Inbox
        // below it have 1, 3 and 1, while the top-level Deleted Items|4|0 goes.
        QCOMPARE(
            TreeRows(m_folders),
            QStringList({"outlook_example.olm|9|?|1", "  On My Computer|8|?|1", "    Address Book|4|?|1",
                         "      Contacts|2|5|1", "    Calendar|4|?|1", "      Calendar|1|8|1", "    Drafts|4|2|1",
                         "    Outlook PST|4|0|1", "      Archive|4|1|1", "      Drafts|4|3|1", "      Inbox|4|1|1"}));
        // The selection holds the folder paths of the rows still shown, excluding the archive row.
        // Outlook PST is shown but is not among them.
        QStringList selected;
        for (const std::shared_ptr<ITreeNodeData>& data : m_stores->getSelectedItems())
            selected << QString::fromStdWString(data->getFolder()->GetPath());
        QCOMPARE(selected, QStringList({"/On My Computer/", "/On My Computer/Address Book/",
                                        "/On My Computer/Address Book/Contacts/", "/On My Computer/Calendar/",
                                        "/On My Computer/Calendar/Calendar/", "/On My Computer/Drafts/",
                                        "/On My Computer/Outlook PST/Archive/", "/On My Computer/Outlook PST/Drafts/",
                                        "/On My Computer/Outlook PST/Inbox/"}));
    }

    void aFileThatIsNoArchiveIsReportedAndTheNextLoads() {
        AlertRecorder alerts;
        const QString broken = m_dir.filePath("broken.olm");
        // The unreadable file comes first in the list, so this checks that its failure raises one
        // alert and does not stop the sample after it from loading.
        m_stores->loadStore(FileUrls({broken, SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("Error occurred while loading a OLM file"));
        QCOMPARE(alerts.alerts[0].buttons, QStringList({"Ok"}));
        // Only containment is checked, because the informative text may carry more than this
        // sentence.
        QVERIFY(alerts.alerts[0].informativeText.contains(
            QStringLiteral("\"%1\" could not be read as an Outlook for Mac archive: it is not a ZIP archive")
                .arg(broken)));
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm"}));
        QCOMPARE(m_folders->rootNode()->numberOfChildren(), 1);
        QVERIFY(!m_stores->folderLoading());
    }

    // A path that is no regular file is refused at once, the alert saying
    // what it is, and the next archive loads. A named pipe is not waited on:
    // a job that waits anyway is let go by writers after a generous wait,
    // and the test fails.
    void pathsThatAreNoFileAreRefusedSayingWhatTheyAre() {
        AlertRecorder alerts;
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const QString pipe = own.filePath("pipe.olm");
        const QString folder = own.filePath("folder.olm");
        QVERIFY(velquist_test::MakeNamedPipe(pipe.toStdString()));
        QVERIFY(QDir(own.path()).mkdir("folder.olm"));
        m_stores->loadStore(FileUrls({pipe, folder, QStringLiteral("/dev/null"), SamplePath()}));
        // If the first 30 s pass, the loop waits up to 300 more times for 100 ms, at most 30 s
        // more. Each round releases readers of the pipe so the stuck job can finish before the
        // test fails.
        if (!WaitForLoading(m_stores, 30000)) {
            for (int tries = 0; tries < 300 && !WaitForLoading(m_stores, 100); ++tries)
                velquist_test::ReleasePipeReaders(pipe.toStdString());
            QFAIL("the loading job waited on the named pipe");
        }
        const QString refused =
            QStringLiteral("The file \"%1\" could not be read as an Outlook for Mac archive: %2.\n\n");
        const QStringList expected = {refused.arg(pipe, "it is a named pipe"), refused.arg(folder, "it is a folder"),
                                      refused.arg("/dev/null", "it is a character device")};
        // There is one alert per refused path, in the order the paths were given. The sample that
        // follows loads without an alert.
        QCOMPARE(alerts.alerts.size(), size_t(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(alerts.alerts[i].message, QStringLiteral("Error occurred while loading a OLM file"));
            // startsWith is used because each message ends its sentence with a blank line, and
            // more text may follow.
            QVERIFY2(alerts.alerts[i].informativeText.startsWith(expected[i]),
                     qPrintable(alerts.alerts[i].informativeText));
        }
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm"}));
    }

    // A ZIP file that holds no archive opens, but is not shown: the alert
    // says what the engine says of it.
    void aZipWithoutFoldersIsReportedInTheEnginesWords() {
        AlertRecorder alerts;
        QTemporaryDir own;
        QVERIFY(own.isValid());
        // The file has the archive extension but holds only an empty ZIP, so it opens as a ZIP and
        // is then refused for having no folders.
        const QString empty = own.filePath("empty.olm");
        QFile zip(empty);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));  // an end record, no entries
        zip.close();
        m_stores->loadStore(FileUrls({empty, SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("Error occurred while loading a OLM file"));
        QCOMPARE(alerts.alerts[0].informativeText,
                 QStringLiteral("The file \"%1\" holds no Outlook for Mac folders.").arg(empty));
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm"}));
        QCOMPARE(m_folders->rootNode()->numberOfChildren(), 1);
    }

    // A file cut short before its first folder: the alert says it is cut
    // short and where, in the words of the engine, which velquist prints.
    void aFileCutBeforeItsFirstFolderIsSaidToBeCutShort() {
        AlertRecorder alerts;
        QTemporaryDir own;
        QVERIFY(own.isValid());
        // The archive is built from the sample preset and cut at byte 40, the same number the
        // expected message must name. An empty path means the archive could not be made.
        const QString cut =
            MakeTestArchive(own.path(), QStringLiteral("cut.olm"), R"({"preset": "sample", "truncate_at": 40})");
        QVERIFY(!cut.isEmpty());
        m_stores->loadStore(FileUrls({cut, SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("Error occurred while loading a OLM file"));
        QCOMPARE(alerts.alerts[0].informativeText,
                 QStringLiteral("The file \"%1\" holds no Outlook for Mac folders. It is cut short: it ends at byte "
                                "40, before its first whole entry, and what followed is lost.")
                     .arg(cut));
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm"}));
    }

    // A job whose only file fails must still clear folderLoading and hide the progress window;
    // otherwise the window would stay in its loading state.
    void aLoadThatAddsNothingEndsLoading() {
        AlertRecorder alerts;
        m_stores->loadStore(FileUrls({m_dir.filePath("broken.olm")}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QVERIFY(!m_stores->folderLoading());
        QVERIFY(!m_window->loadingProgressController()->progressWindow()->isVisible());
        // An empty list (a drop without archives) as well.
        m_stores->loadStore(QList<QUrl>());
        QVERIFY(WaitForLoading(m_stores));
        QVERIFY(!m_stores->folderLoading());
    }

    void anArchiveChosenTwiceIsOpenedOnce() {
        AlertRecorder alerts;
        // The same path appears twice in one call and again in a later call, yet only one store
        // and one tree child result, and no alert is raised.
        m_stores->loadStore(FileUrls({SamplePath(), SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        m_stores->loadStore(FileUrls({SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        QVERIFY(alerts.alerts.empty());
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm"}));
        QCOMPARE(m_folders->rootNode()->numberOfChildren(), 1);

        // Once removed from the tree it is closed and may be loaded again.
        boost::shared_ptr<IAssetStore> store = m_stores->sourceAssetStores().front();
        // Removing the store from the folder view also drops it from the controller's list and
        // closes it. That is what lets the same path load again afterwards.
        m_folders->removeStoreFromFolderView(store);
        QVERIFY(m_stores->sourceAssetStores().empty());
        QVERIFY(!store->IsOpen());
        m_stores->loadStore(FileUrls({SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm"}));
    }

    // Fake stores replace real ones. Each fake gets one mail folder named Inbox, and the factory
    // records every path it is asked to open.
    void cancelDuringTheSecondOfThree() {
        QPushButton* cancel = m_window->loadingProgressController()->cancelButton();
        std::vector<std::string> made;
        std::map<std::string, boost::shared_ptr<FakeStore>> stores;
        m_stores->setStoreFactory([&](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->populate = [](FakeStore& s) { AddFolder(s.Root(), L"Inbox", FolderTypeMail, 1); };
            if (path == "/archives/second.olm")
                store->duringOpen = [cancel] {
                    QMetaObject::invokeMethod(cancel, "click", Qt::BlockingQueuedConnection);
                };
            made.push_back(path);
            stores[path] = store;
            return store;
        });
        m_stores->loadStore(FileUrls({"/archives/first.olm", "/archives/second.olm", "/archives/third.olm"}));
        QVERIFY(WaitForLoading(m_stores));
        // The third archive is never even made. The second is made, closed exactly once and not
        // listed. The first, opened before Cancel, stays with its Inbox row.
        QCOMPARE(made, std::vector<std::string>({"/archives/first.olm", "/archives/second.olm"}));
        QCOMPARE(StoreNames(m_stores), QStringList({"first.olm"}));
        QCOMPARE(TreeRows(m_folders), QStringList({"first.olm|9|?|1", "  Inbox|4|1|1"}));
        QCOMPARE(stores["/archives/second.olm"]->closeCount, 1);
        QVERIFY(!m_stores->folderLoading());
        QVERIFY(!m_window->loadingProgressController()->progressWindow()->isVisible());

        // The next job starts with Cancel not pressed.
        m_stores->loadStore(FileUrls({"/archives/third.olm"}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(StoreNames(m_stores), QStringList({"first.olm", "third.olm"}));
    }

    void aDropOfSeveralFilesLoadsTheArchivesInAnyCase() {
        AlertRecorder alerts;
        FolderOutlineView* view = m_window->folderView();
        // A drag holding only a non-archive is refused at drag-enter or drag-move.
        QVERIFY(!DragAndDrop(view, {m_dir.filePath("notes.txt")}));
        // In a mixed drop, notes.txt is skipped without an alert. Copy.OLM and Other.Olm both link
        // to the sample, but each loads as its own store under its link's name, so extensions are
        // matched in any case.
        QVERIFY(DragAndDrop(view, {SamplePath(), m_dir.filePath("notes.txt"), m_dir.filePath("Copy.OLM"),
                                   m_dir.filePath("Other.Olm")}));
        QVERIFY(WaitForLoading(m_stores));
        QVERIFY(alerts.alerts.empty());
        QCOMPARE(StoreNames(m_stores), QStringList({"outlook_example.olm", "Copy.OLM", "Other.Olm"}));
        QCOMPARE(m_folders->rootNode()->numberOfChildren(), 3);
    }

    void noDropIsTakenWhileALoadRuns() {
        // The semaphore starts at zero, so the fake's open blocks in acquire until the test
        // releases it. Setting opening first lets QTRY_VERIFY know the job is inside the open.
        QSemaphore release;
        std::atomic<bool> opening(false);
        m_stores->setStoreFactory([&](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->duringOpen = [&] {
                opening = true;
                release.acquire();
            };
            return store;
        });
        m_stores->loadStore(FileUrls({"/archives/slow.olm"}));
        QTRY_VERIFY(opening.load());
        QVERIFY(m_window->loadingProgressController()->progressWindow()->isVisible());
        // While the open is blocked, the progress window shows and a drag is refused. Passing
        // false tests only acceptance, so no second load is queued.
        QVERIFY(!DragAndDrop(m_window->folderView(), {SamplePath()}, false));
        release.release();
        QVERIFY(WaitForLoading(m_stores));
        // Once the job has ended, the same drag is accepted again; it is still not dropped.
        QVERIFY(DragAndDrop(m_window->folderView(), {SamplePath()}, false));
    }

    void theOpenPanelListsArchivesInAnyCase() {
        AlertRecorder alerts;
        OpenDatabaseWindowController* chooser = m_window->openDatabaseWindowController();
        chooser->clickLoadMailDatabase();
        QFileDialog* panel = chooser->panel();
        QVERIFY(panel && panel->isVisible());
        // The dialog must not be native, because the test reaches into its proxy model and its
        // file-name line edit.
        QVERIFY(panel->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        QCOMPARE(panel->fileMode(), QFileDialog::ExistingFiles);
        panel->setDirectory(m_dir.path());

        QAbstractProxyModel* proxy = panel->proxyModel();
        QFileSystemModel* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        QVERIFY(files);
        // The names under m_dir are collected as the panel's proxy filters them, then sorted, so
        // the comparison does not depend on row order.
        auto listed = [&] {
            const QModelIndex dir = proxy->mapFromSource(files->index(m_dir.path()));
            QStringList names;
            for (int row = 0; row < proxy->rowCount(dir); ++row) names << proxy->index(row, 0, dir).data().toString();
            names.sort();
            return names;
        };
        // The file model fills in asynchronously, so the listing is polled for up to 10 s.
        // notes.txt is filtered out, both upper-case names are kept, and sub is kept as a folder.
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList({"Copy.OLM", "Other.Olm", "broken.olm", "sub"}), 10000);

        // Typed, as a person would.
        QLineEdit* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("Copy.OLM"));
        // Accepting stores the chosen URL under SourceStorePaths before the load it starts is
        // awaited.
        QMetaObject::invokeMethod(panel, "accept");
        QCOMPARE(AppStateData::getSingleton()->value(AppStateKey::SourceStorePaths).value<QList<QUrl>>(),
                 FileUrls({m_dir.filePath("Copy.OLM")}));
        QVERIFY(WaitForLoading(m_stores));
        QCOMPARE(StoreNames(m_stores), QStringList({"Copy.OLM"}));
    }

    void closingTheWindowDuringALoadCancelsIt() {
        boost::shared_ptr<FakeStore> slow;
        std::atomic<bool> opening(false);
        // The fake's open spins in 5 ms steps until its store is cancelled, so the job stays
        // inside the first open until something cancels it.
        m_stores->setStoreFactory([&](const std::string& path, const std::wstring& name) {
            slow = boost::make_shared<FakeStore>(path, name);
            FakeStore* store = slow.get();
            store->duringOpen = [&opening, store] {
                opening = true;
                while (!store->IsCancelled()) QThread::msleep(5);
            };
            return slow;
        });
        m_stores->loadStore(FileUrls({"/archives/slow.olm", "/archives/never.olm"}));
        QTRY_VERIFY(opening.load());
        // Destroying the window mid-load must cancel the job and close the slow store once. If it
        // did not cancel, the open would never return.
        m_window.reset();
        QVERIFY(slow);
        QCOMPARE(slow->closeCount, 1);
        QVERIFY(!slow->IsOpen());
    }

    void theJobReachesTheWindowOnlyOnTheUiThread() {
        LoadingProgressController* progress = m_window->loadingProgressController();
        QList<QThread*> threads;
        auto record = [&threads] { threads << QThread::currentThread(); };
        // DirectConnection runs record on the thread that emits, so each entry shows where one of
        // the four signals was raised.
        connect(progress, &LoadingProgressController::progressMessageChanged, this, record, Qt::DirectConnection);
        connect(progress, &LoadingProgressController::filePathChanged, this, record, Qt::DirectConnection);
        connect(m_stores, &StoreContentViewController::folderLoadingChanged, this, record, Qt::DirectConnection);
        connect(m_folders, &FolderViewController::hasOpenedStoresChanged, this, record, Qt::DirectConnection);
        m_stores->loadStore(FileUrls({SamplePath()}));
        QVERIFY(WaitForLoading(m_stores));
        // At least one emission of the four watched signals is expected, and every recorded thread
        // must be the application's UI thread.
        QVERIFY(threads.size() >= 4);
        for (QThread* thread : threads) QCOMPARE(thread, qApp->thread());
    }

private:
    // The shared temporary folder is made in initTestCase and removed with the test object, after
    // every test has run.
    QTemporaryDir m_dir;
    // Each test's window is owned here and is replaced in init and reset in cleanup. Resetting it
    // mid-test, as the close test does, destroys it at once.
    std::unique_ptr<MainWindow> m_window;
    StoreContentViewController* m_stores = nullptr;
    FolderViewController* m_folders = nullptr;
};

// QTEST_MAIN creates the application and runs each private slot as a test. initTestCase runs once,
// and init and cleanup run around every test.
QTEST_MAIN(LoadingTest)
#include "test_loading.moc"
