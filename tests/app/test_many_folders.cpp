// An archive of very many folders: the rows are made on the loading job's
// thread, not on the UI thread, which answers meanwhile (Cancel, the quit
// question); what the view's row questions cost stays in proportion to the
// tree; row positions stay right as rows hide, show and leave. Converting
// them, the progress sheet says which folder the run is in, a burst of
// updates reaches it as a few changes with the closing report right behind,
// and the report of every folder comes up at once.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <atomic>

#include <boost/make_shared.hpp>

#include "AppStateData.h"
#include "BriefReport.h"
#include "FolderTreeModel.h"
#include "FolderViewController.h"
#include "LoadingProgressController.h"
#include "MainThread.h"
#include "MainWindow.h"
#include "ProgressViewController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "StoreContentViewController.h"
#include "TreeNode.h"
#include "app_test_support.h"
#include "assets/AssetKinds.h"

using namespace app_test;
using namespace KorvaneMIMEEngineCommon;

namespace {

// The engine questions the tree asks of a folder, by the thread that asks.
std::atomic<int> g_asksOnUiThread(0);
std::atomic<int> g_asksElsewhere(0);

void NoteAsk() {
    if (QThread::currentThread() == qApp->thread())
        ++g_asksOnUiThread;
    else
        ++g_asksElsewhere;
}

// A folder that counts what it is asked, and with `hold` set keeps the
// thread asking for its subfolders until hold returns.
class ProbeFolder : public velquist_test::TestFolder {
public:
    using TestFolder::TestFolder;
    std::vector<boost::shared_ptr<IAssetFolder>> GetSubFolders() override {
        NoteAsk();
        if (hold) hold();
        return TestFolder::GetSubFolders();
    }
    int64_t GetAssetCount() const override {
        NoteAsk();
        return TestFolder::GetAssetCount();
    }
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override {
        if (beforeIterating) beforeIterating();
        return TestFolder::CreateAssetIterator(options, presenter, cancel, logger);
    }
    std::wstring GetDisplayName(bool forDisplay) const override {
        NoteAsk();
        return TestFolder::GetDisplayName(forDisplay);
    }
    std::function<void()> hold;
    // Run on the conversion's thread as the folder's items are asked for.
    std::function<void()> beforeIterating;
};

boost::shared_ptr<ProbeFolder> AddProbe(const boost::shared_ptr<velquist_test::TestFolder>& parent,
                                        const std::wstring& name, int64_t count) {
    boost::shared_ptr<ProbeFolder> folder =
        boost::make_shared<ProbeFolder>(name, parent->GetStoreWeakPtr(), boost::weak_ptr<IAssetFolderMutable>(parent));
    folder->SetType(FolderTypeMail);
    folder->SetCount(count);
    return parent->AddChildFolder(folder) ? folder : boost::shared_ptr<ProbeFolder>();
}

// An archive with an Inbox of `siblings` subfolders, every third one empty.
std::function<void(FakeStore&)> ManySiblings(int siblings) {
    return [siblings](FakeStore& store) {
        boost::shared_ptr<ProbeFolder> inbox = AddProbe(store.Root(), L"Inbox", 1);
        for (int i = 0; i < siblings; ++i)
            AddProbe(inbox, QString::asprintf("Folder %05d", i).toStdWString(), i % 3 == 0 ? 0 : 1);
    };
}

// Asks the model what a view asks of every row: the row below its parent,
// the parent, the row's own position and its rows below.
void AskEveryRow(FolderTreeModel* model, const QModelIndex& parent) {
    for (int row = 0, rows = model->rowCount(parent); row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        QVERIFY(model->parent(index) == parent);
        QCOMPARE(model->indexForNode(FolderTreeModel::nodeForIndex(index)), index);
        AskEveryRow(model, index);
    }
}

std::unique_ptr<TreeNode> Leaf() { return std::unique_ptr<TreeNode>(new TreeNode(std::shared_ptr<ITreeNodeData>())); }

std::wstring Number(int n) { return std::to_wstring(n); }

// Counts the events an object and its children are handed, by type.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QEvent::Type type) : m_type(type) {
        watched->installEventFilter(this);
        for (QObject* child : watched->findChildren<QObject*>()) child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type) ++count;
        return false;
    }
    int count = 0;

private:
    QEvent::Type m_type;
};

// The brief report of a run through `folders` empty folders, as the driver
// writes it: four lines each, names of more than one byte a character.
QString BriefReportOfEmptyFolders(int folders) {
    QString report;
    for (int i = 0; i < folders; ++i)
        report +=
            QString(70, QLatin1Char('=')) +
            QStringLiteral("\r\nBegin processing Folder: /Inbox/\u00C9t\u00E9 %1/\r\nProcessed Item Count: 0\r\n\r\n")
                .arg(i, 6, 10, QLatin1Char('0'));
    return report + QStringLiteral("Operation completed successfully.\n\r\n");
}

// The report as the export job hands it over: its UTF-8 in the logger's
// pieces of about 1 MB, each ending with a whole line.
BriefReport InPieces(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    MemoryLogPieces pieces;
    for (qsizetype from = 0; from < utf8.size();) {
        const qsizetype lineEnd = utf8.indexOf('\n', std::min<qsizetype>(from + (1 << 20), utf8.size() - 1));
        const qsizetype end = lineEnd < 0 ? utf8.size() : lineEnd + 1;
        pieces.emplace_back(utf8.constData() + from, static_cast<std::size_t>(end - from));
        from = end;
    }
    return BriefReport(std::move(pieces));
}

}  // namespace

class ManyFoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
    }

    // The job asks the engine about every folder on its own thread; the UI
    // thread only takes the finished rows.
    void theRowsAreMadeOffTheUiThread() {
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        StoreContentViewController* stores = window->storeContentViewController();
        stores->setStoreFactory([](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->populate = ManySiblings(3000);
            return store;
        });
        g_asksOnUiThread = 0;
        g_asksElsewhere = 0;
        stores->loadStore(FileUrls({"/archives/many.olm"}));
        QVERIFY(WaitForLoading(stores));
        QCOMPARE(g_asksOnUiThread.load(), 0);
        QVERIFY2(g_asksElsewhere.load() >= 3 * 3001, qPrintable(QString::number(g_asksElsewhere.load())));
        const QStringList rows = TreeRows(window->folderViewController());
        QCOMPARE(rows.size(), 3002);
        QCOMPARE(rows.mid(0, 4),
                 QStringList({"many.olm|9|?|1", "  Inbox|4|1|1", "    Folder 00000|4|0|1", "    Folder 00001|4|1|1"}));
        QCOMPARE(rows.last(), QStringLiteral("    Folder 02999|4|1|1"));
    }

    // Loading the tree into the window, laying it out, asking the model
    // about every row, and hiding and showing the empty folders look at
    // each row a bounded number of times, however many siblings it has.
    void rowQuestionsCostInProportionToTheTree_data() {
        QTest::addColumn<int>("siblings");
        QTest::newRow("3,000 siblings") << 3000;
        QTest::newRow("12,000 siblings") << 12000;
    }
    void rowQuestionsCostInProportionToTheTree() {
        QFETCH(int, siblings);
        const uint64_t kLooksPerRow = 4;
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        FolderViewController* folders = window->folderViewController();
        boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>("/archives/many.olm", L"many.olm");
        store->populate = ManySiblings(siblings);
        QCOMPARE(store->OpenSimply(), int(StoreOpenResultOpened));

        const uint64_t before = TreeNode::childrenLookedAt();
        folders->addStoreToFolderView(store);
        folders->setShowHeaderRows(true);
        window->grab();
        AskEveryRow(folders->model(), QModelIndex());
        folders->setIgnoreEmptyFolders(true);
        window->grab();
        AskEveryRow(folders->model(), QModelIndex());
        folders->setIgnoreEmptyFolders(false);
        window->grab();
        AskEveryRow(folders->model(), QModelIndex());
        const uint64_t looks = TreeNode::childrenLookedAt() - before;
        QVERIFY2(looks <= kLooksPerRow * uint64_t(siblings), qPrintable(QString::number(looks)));
        QCOMPARE(TreeRows(folders).size(), siblings + 2);
        folders->removeAllStores();
    }

    // Cancel, or the quit question, while the job is still making the rows
    // of an opened archive: the window answers, the archive is closed and
    // not shown, and the job opens nothing more.
    void theWindowAnswersWhileTheRowsAreMade_data() {
        QTest::addColumn<bool>("quit");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Stop and Quit") << true;
    }
    void theWindowAnswersWhileTheRowsAreMade() {
        QFETCH(bool, quit);
        TerminateRecorder terminate;
        AlertRecorder alerts(1);
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        StoreContentViewController* stores = window->storeContentViewController();
        LoadingProgressController* loading = window->loadingProgressController();
        std::atomic<bool> holding(false);
        std::vector<std::string> made;
        std::vector<boost::shared_ptr<FakeStore>> kept;
        stores->setStoreFactory([&](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->populate = ManySiblings(10);
            FakeStore* opening = store.get();
            store->duringOpen = [&holding, loading, opening] {
                // Held once opened, when the rows are made: not a moment
                // longer than the test needs, should the window not answer.
                boost::shared_ptr<ProbeFolder> inbox =
                    boost::dynamic_pointer_cast<ProbeFolder>(opening->Root()->GetSubFolderByName(L"Inbox"));
                if (!inbox) return;
                inbox->hold = [&holding, loading] {
                    holding = true;
                    QDeadlineTimer deadline(20000);
                    while (!loading->cancel() && !deadline.hasExpired()) QThread::msleep(5);
                };
            };
            made.push_back(path);
            kept.push_back(store);
            return store;
        });
        stores->loadStore(FileUrls({"/archives/slow.olm", "/archives/never.olm"}));
        QTRY_VERIFY(holding.load());
        QVERIFY(loading->progressWindow()->isVisible());
        if (quit) {
            window->close();
            QCOMPARE(alerts.alerts.size(), size_t(1));
            QCOMPARE(alerts.alerts[0].message, QStringLiteral("Stop loading the archives and quit?"));
        } else {
            loading->cancelButton()->click();
            QVERIFY(alerts.alerts.empty());
        }
        QVERIFY(WaitForLoading(stores, 10000));
        QCOMPARE(terminate.count, quit ? 1 : 0);
        QCOMPARE(made, std::vector<std::string>({"/archives/slow.olm"}));
        QCOMPARE(kept.front()->closeCount, 1);
        QVERIFY(stores->sourceAssetStores().empty());
        QVERIFY(TreeRows(window->folderViewController()).isEmpty());
        QVERIFY(!loading->progressWindow()->isVisible());
        if (quit) QVERIFY(window->close());
    }

    // 150,000 folders of one message each, their updates posted while the
    // UI thread is busy: they reach the sheet as one change of each value,
    // the last, and a job queued after them (as the closing report is) is
    // the next thing the UI thread does.
    void aBurstOfUpdatesReachesTheSheetAsOneChange() {
        const int kFolders = 150000;
        QWidget window;
        ProgressViewController controller(&window);
        QStringList changes;
        for (auto changed :
             {&ProgressViewController::progressMessageChanged, &ProgressViewController::currentProgressLabelChanged,
              &ProgressViewController::overallFoldersLabelChanged, &ProgressViewController::overallItemsLabelChanged})
            connect(&controller, changed, &controller, [&changes](const QString& text) { changes << text; });
        for (auto changed : {&ProgressViewController::currentProgressValueChanged,
                             &ProgressViewController::overallProgressValueChanged})
            connect(&controller, changed, &controller, [&changes](double value) { changes << QString::number(value); });
        EventCounter calls(&controller, QEvent::MetaCall);
        int callsBeforeClosing = -1;
        QStringList changesBeforeClosing;

        ExportProgressPresenter presenter(&controller, std::make_shared<std::atomic<bool>>(false), true);
        QThread* worker = QThread::create([&] {
            presenter.SetOverallTotal(kFolders);
            for (int folder = 1; folder <= kFolders; ++folder) {
                presenter.SetOverallLabel(L"Overall: Folders [ " + Number(folder) + L" / " + Number(kFolders) + L" ]");
                presenter.SetCurrentTotal(1);
                presenter.SetCurrentLabel(L"Folder: Folder " + Number(folder));
                presenter.SetMessage(L"Subject : Message " + Number(folder));
                presenter.Step(1);
            }
            PerformOnMainThread(
                &controller,
                [&] {
                    callsBeforeClosing = calls.count;
                    changesBeforeClosing = changes;
                },
                false);
        });
        worker->start();
        // The UI thread serves nothing until the whole burst is posted.
        QVERIFY(worker->wait(120000));
        delete worker;
        QTRY_VERIFY(callsBeforeClosing >= 0);
        QVERIFY2(callsBeforeClosing <= 2, qPrintable(QString::number(callsBeforeClosing)));
        changesBeforeClosing.sort();
        QCOMPARE(changesBeforeClosing,
                 QStringList({"100", "100", "Folder: Folder 150000 [ 1 / 1 ]", "Overall: Folders [ 150000 / 150000 ]",
                              "Overall: Items [ 150000 / 150000 ]", "Subject : Message 150000"}));
    }

    // A run through empty folders steps no item, and the sheet still says
    // which folder it is in: at the end, the last of them.
    void theSheetNamesTheFolderOfARunThroughEmptyFolders() {
        const int kSiblings = 20000;
        AlertRecorder alerts;
        std::shared_ptr<WorkspaceRecorder> workspace = InstallWorkspaceRecorder();
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        StoreContentViewController* stores = window->storeContentViewController();
        stores->setStoreFactory([](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->populate = ManySiblings(kSiblings);
            return store;
        });
        stores->loadStore(FileUrls({"/archives/many.olm"}));
        QVERIFY(WaitForLoading(stores));
        ProgressViewController* progress = window->progressViewController();
        QStringList folders;
        connect(progress, &ProgressViewController::overallFoldersLabelChanged, progress,
                [&folders](const QString& text) { folders << text; });
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*window, 2, out.path()));
        // The Inbox and its subfolders.
        const QString last = QStringLiteral("Overall: Folders [ %1 / %1 ]").arg(kSiblings + 1);
        QCOMPARE(progress->overallFoldersLabel(), last);
        QCOMPARE(folders.last(), last);
        ReportWindowController* report = window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        // The report of every folder reached the window as the job left it,
        // shared, not copied.
        const BriefReport left =
            BriefReportFromValue(AppStateData::getSingleton()->value(AppStateKey::BriefReportPath));
        QCOMPARE(report->reportText().pieces(), left.pieces());
        QVERIFY(
            report->report().contains(QStringLiteral("Begin processing Folder: /Inbox/Folder %1/").arg(kSiblings - 1)));
        report->clickOk();
        Workspace::setShared(nullptr);
    }

    // A run through folders that hold nothing steps no item: the overall bar
    // moves with the folder count the label shows. Held in the middle, the
    // run shows half a bar.
    void theOverallBarMovesWithTheFolders() {
        const int kSiblings = 4000;
        const int kFolders = kSiblings + 1;  // and the Inbox
        const QString middle = QStringLiteral("Overall: Folders [ %1 / %2 ]").arg(kFolders / 2).arg(kFolders);
        std::atomic<bool> middleShown(false);
        AlertRecorder alerts;
        std::shared_ptr<WorkspaceRecorder> workspace = InstallWorkspaceRecorder();
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        StoreContentViewController* stores = window->storeContentViewController();
        stores->setStoreFactory([&](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->populate = [&](FakeStore& opened) {
                boost::shared_ptr<ProbeFolder> inbox = AddProbe(opened.Root(), L"Inbox", 0);
                for (int i = 0; i < kSiblings; ++i) {
                    boost::shared_ptr<ProbeFolder> folder =
                        AddProbe(inbox, QString::asprintf("Folder %05d", i).toStdWString(), 0);
                    // Folder kFolders / 2 of the run: the Inbox is the first.
                    if (i + 2 == kFolders / 2)
                        folder->beforeIterating = [&middleShown] {
                            QDeadlineTimer deadline(20000);
                            while (!middleShown && !deadline.hasExpired()) QThread::msleep(5);
                        };
                }
            };
            return store;
        });
        stores->loadStore(FileUrls({"/archives/many.olm"}));
        QVERIFY(WaitForLoading(stores));
        ProgressViewController* progress = window->progressViewController();
        QList<QPair<QString, double>> shown;
        connect(progress, &ProgressViewController::overallProgressValueChanged, progress, [&](double percent) {
            shown << qMakePair(progress->overallFoldersLabel(), percent);
            if (progress->overallFoldersLabel() == middle) middleShown = true;
        });
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*window, 2, out.path()));
        QVERIFY(middleShown.load());
        const QRegularExpression folders(QStringLiteral("^Overall: Folders \\[ (\\d+) / (\\d+) \\]$"));
        bool half = false;
        for (const QPair<QString, double>& value : shown) {
            // The sheet as it comes up, before the first folder.
            if (value.first.isEmpty()) {
                QCOMPARE(value.second, 0.0);
                continue;
            }
            const QRegularExpressionMatch match = folders.match(value.first);
            QVERIFY2(match.hasMatch(), qPrintable(value.first));
            const double label = 100.0 * match.captured(1).toDouble() / match.captured(2).toDouble();
            QVERIFY2(qAbs(value.second - label) < 0.01,
                     qPrintable(QStringLiteral("%1: %2").arg(value.first).arg(value.second)));
            half = half || (value.first == middle && qAbs(value.second - 50.0) < 0.05);
        }
        QVERIFY(half);
        QCOMPARE(progress->overallProgressValue(), 100.0);
        ReportWindowController* report = window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        report->clickOk();
        Workspace::setShared(nullptr);
    }

    // The brief report of 150,000 folders: the sheet comes up holding its
    // beginning, the rest goes in part by part while the window answers,
    // and the reader stays at the top. OK before the end stops it.
    void theReportOfManyFoldersComesUpAtOnce() {
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        ReportWindowController& report = *window->reportWindowController();
        QPlainTextEdit* view = report.reportWindow()->findChild<QPlainTextEdit*>(QStringLiteral("reportTextView"));
        AppStateData* state = AppStateData::getSingleton();
        const QString whole = BriefReportOfEmptyFolders(150000);
        // As the export job hands it over: the engine's pieces taken over.
        state->setValue(AppStateKey::BriefReportPath, QVariant::fromValue(InPieces(whole)));
        state->setValue(AppStateKey::ExportResult, 0);
        int parts = 0;
        connect(view->document(), &QTextDocument::contentsChange, view, [&parts] { ++parts; });

        report.beginReport(window.get());
        QVERIFY(report.reportWindow()->isVisible());
        // The window holds the very text the job left, not a copy of it.
        QVERIFY(report.reportText().pieces() != nullptr);
        QCOMPARE(report.reportText().pieces(),
                 BriefReportFromValue(state->value(AppStateKey::BriefReportPath)).pieces());
        QCOMPARE(report.report(), whole);
        QVERIFY(!report.reportViewFilled());
        QVERIFY2(view->document()->characterCount() < whole.size() / 20,
                 qPrintable(QString::number(view->document()->characterCount())));
        QVERIFY(view->toPlainText().startsWith(
            QString(70, QLatin1Char('=')) +
            QStringLiteral("\nBegin processing Folder: /Inbox/\u00C9t\u00E9 000000/\n")));
        QTRY_VERIFY_WITH_TIMEOUT(report.reportViewFilled(), 120000);
        QVERIFY2(parts > 20, qPrintable(QString::number(parts)));
        QCOMPARE(view->toPlainText(), QString(whole).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(view->textCursor().position(), 0);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        report.clickOk();

        report.beginReport(window.get());
        const int before = view->document()->characterCount();
        report.clickOk();
        QVERIFY(!report.reportWindow()->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(view->document()->characterCount(), before);

        // A report of a few folders is in whole at once, as it always was.
        state->setValue(AppStateKey::BriefReportPath, BriefReportOfEmptyFolders(3));
        report.beginReport(window.get());
        QVERIFY(report.reportViewFilled());
        QCOMPARE(view->toPlainText(),
                 BriefReportOfEmptyFolders(3).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        report.clickOk();
    }

    // Positions among the live children follow every change of children and
    // of live states.
    void rowPositionsFollowHidingShowingAndRemoving() {
        TreeNode parent{std::shared_ptr<ITreeNodeData>()};
        std::vector<TreeNode*> nodes;
        for (int i = 0; i < 6; ++i) {
            nodes.push_back(Leaf().release());
            parent.addChild(std::unique_ptr<TreeNode>(nodes.back()));
        }
        auto positions = [&] {
            QList<int> at;
            for (TreeNode* node : nodes) at << parent.indexOfLiveChild(node);
            return at;
        };
        auto rows = [&] {
            QList<int> order;
            for (int row = 0; row <= parent.numberOfChildren(); ++row) {
                TreeNode* node = parent.childAtIndex(row);
                order << (node ? int(std::find(nodes.begin(), nodes.end(), node) - nodes.begin()) : -1);
            }
            return order;
        };
        QCOMPARE(positions(), QList<int>({0, 1, 2, 3, 4, 5}));
        nodes[1]->setIsLive(false);
        nodes[4]->setIsLive(false);
        QCOMPARE(positions(), QList<int>({0, -1, 1, 2, -1, 3}));
        QCOMPARE(rows(), QList<int>({0, 2, 3, 5, -1}));
        nodes[1]->setIsLive(true);
        QCOMPARE(positions(), QList<int>({0, 1, 2, 3, -1, 4}));
        std::unique_ptr<TreeNode> removed = parent.removeChild(nodes[2]);
        QCOMPARE(removed.get(), nodes[2]);
        QCOMPARE(positions(), QList<int>({0, 1, -1, 2, -1, 3}));
        QCOMPARE(rows(), QList<int>({0, 1, 3, 5, -1}));
        parent.addChild(std::move(removed));
        QCOMPARE(positions(), QList<int>({0, 1, 4, 2, -1, 3}));
        QCOMPARE(parent.childAtIndex(-1), nullptr);
        QCOMPARE(parent.numberOfChildren(), 5);
        QCOMPARE(parent.children().size(), size_t(5));
        QCOMPARE(parent.allchildren().size(), size_t(6));
        TreeNode stranger{std::shared_ptr<ITreeNodeData>()};
        QCOMPARE(parent.indexOfLiveChild(&stranger), -1);
    }
};

QTEST_MAIN(ManyFoldersTest)
#include "test_many_folders.moc"
