/*
 * Implements the test helpers: isolated settings, recorders for alerts, termination and workspace
 * requests, an in-memory FakeStore, and loops that serve the event loop until background work ends
 * or a time-out passes. Each recorder installs its hook in its constructor and removes it in its
 * destructor, so the recorder's lifetime is the span of interception. The tree helpers read the
 * FolderViewController's TreeNode tree: live children for printed rows, and all children for
 * lookups by name.
 */
#include "app_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <boost/make_shared.hpp>

#include "AppDelegate.h"
#include "ApplicationStartUp.h"
#include "FolderNodeData.h"
#include "FolderViewController.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "ProgressViewController.h"
#include "StoreContentViewController.h"
#include "TreeNode.h"
#include "UserDefaults.h"

using namespace KorvaneMIMEEngineCommon;

namespace app_test {

void StartApplicationForTests() {
    // The temporary folder is a static so that it outlives every test in the process.
    // QSettings::setPath only affects QSettings objects created after it, so it must run before
    // anything builds UserDefaults::standard.
    static QTemporaryDir settingsDir;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    StartUp(*qApp);
}

void SetLicenseAgreed(bool agreed) {
    // Removing the stored value, rather than storing false, lets a registered default for the key
    // show again.
    if (agreed)
        UserDefaults::standard().setObject(true, QLatin1String(kLicenseAgreedKey));
    else
        UserDefaults::standard().removeObjectForKey(QLatin1String(kLicenseAgreedKey));
}

std::unique_ptr<MainWindow> ShowMainWindow() {
    std::unique_ptr<MainWindow> window(new MainWindow);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) window.reset();
    return window;
}

QString SamplePath() { return QString::fromStdString(velquist_test::SampleArchivePath()); }

AlertRecorder::AlertRecorder(int answer) {
    // Each request is appended to alerts and answered with the fixed answer.
    SetAlertHook([this, answer](const AlertRequest& request) {
        alerts.push_back(request);
        return answer;
    });
}

AlertRecorder::~AlertRecorder() { SetAlertHook(AlertHook()); }

TerminateRecorder::TerminateRecorder() {
    SetTerminateHandler([this] { ++count; });
}

TerminateRecorder::~TerminateRecorder() { SetTerminateHandler(std::function<void()>()); }

bool WorkspaceRecorder::openFile(const QString& path) {
    files << path;
    // Every request is recorded whether or not it succeeds; opens only decides the answer, and
    // false makes the OrSayWhere functions show their alert.
    return opens;
}

bool WorkspaceRecorder::openURL(const QUrl& url) {
    urls << url;
    return opens;
}

bool WorkspaceRecorder::selectFile(const QString& path, const QString&) {
    files << path;
    return opens;
}

std::shared_ptr<WorkspaceRecorder> InstallWorkspaceRecorder() {
    std::shared_ptr<WorkspaceRecorder> recorder = std::make_shared<WorkspaceRecorder>();
    Workspace::setShared(recorder);
    return recorder;
}

FakeStore::FakeStore(const std::string& path, const std::wstring& displayName)
    : AssetStoreBase(path, displayName, StoreTypeOLMArchive, std::string()) {}

int FakeStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                    boost::shared_ptr<void> context, bool create, bool secondFlag, boost::shared_ptr<void> extraA,
                    boost::shared_ptr<void> extraB) {
    // The lambda builds the tree inside the base opening protocol: first a TestFolder root named
    // after the store, then populate, then duringOpen, in that order.
    return RunOpeningProtocol(presenter, cancel, context, create, secondFlag, extraA, extraB, RunBaseOpen, [this]() {
        boost::shared_ptr<velquist_test::TestFolder> root = boost::make_shared<velquist_test::TestFolder>(
            GetDisplayName(), boost::weak_ptr<IAssetStore>(shared_from_this()), boost::weak_ptr<IAssetFolderMutable>());
        root->SetType(FolderTypeStoreRoot);
        SetRootFolder(root);
        if (populate) populate(*this);
        if (duringOpen) duringOpen();
        return 0;
    });
}

int FakeStore::OpenSimply() {
    return Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(), boost::shared_ptr<void>(),
                false, false, boost::shared_ptr<void>(), boost::shared_ptr<void>());
}

int FakeStore::Close() {
    // Counted before the base close, so tests see every close attempt even when the base call
    // fails.
    ++closeCount;
    return AssetStoreBase::Close();
}

boost::shared_ptr<velquist_test::TestFolder> FakeStore::Root() {
    return boost::dynamic_pointer_cast<velquist_test::TestFolder>(GetRootFolderMutable());
}

boost::shared_ptr<velquist_test::TestFolder> AddFolder(const boost::shared_ptr<velquist_test::TestFolder>& parent,
                                                       const std::wstring& name, int folderType, int64_t count) {
    boost::shared_ptr<velquist_test::TestFolder> folder = velquist_test::AddChild(parent, name);
    folder->SetType(folderType);
    folder->SetCount(count);
    return folder;
}

bool WaitForLoading(StoreContentViewController* controller, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Events are served in slices of up to 20 ms so that the jobs' results reach the UI thread;
    // the final processEvents delivers whatever they posted as they ended.
    while (controller->hasLoadingJobs()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    return true;
}

bool ExportThroughTheWindow(MainWindow& window, int formatIndex, const QString& folder, int timeoutMs) {
    window.findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"))->setCurrentIndex(formatIndex);
    MainWindowController* controller = window.mainWindowController();
    controller->startExport();
    QFileDialog* panel = controller->savePanel();
    if (!panel) return false;
    panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder);
    // The panel is accepted by name through the meta-object system, as when the user confirms the
    // typed folder.
    QMetaObject::invokeMethod(panel, "accept");
    QElapsedTimer timer;
    timer.start();
    // A panel still open counts as not done, as does a running export, so both must end before
    // success.
    while (controller->savePanel() || window.progressViewController()->isExporting()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    return true;
}

QString MakeTestArchive(const QString& folder, const QString& name, const QByteArray& jsonDescription) {
    const QString description = QDir(folder).filePath(name + QStringLiteral(".json"));
    const QString archive = QDir(folder).filePath(name);
    QFile file(description);
    // A failed open or a short write gives an empty path, as does a generator that runs past 60
    // seconds or exits non-zero.
    if (!file.open(QIODevice::WriteOnly) || file.write(jsonDescription) != jsonDescription.size()) return QString();
    file.close();
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(VELQUIST_SOURCE_DIR "/tools/make_test_olm.py"), description, archive});
    if (!generator.waitForFinished(60000) || generator.exitCode() != 0) return QString();
    return archive;
}

QList<QUrl> FileUrls(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    return urls;
}

namespace {

void AppendRows(const TreeNode* node, int depth, QStringList& rows) {
    for (const TreeNode* child : node->children()) {
        const ITreeNodeData& data = *child->nodeData();
        // A negative count means unknown and prints as ?; for example, a checked folder Inbox of
        // type 3 holding 5 items, at depth 1, gives "  Inbox|3|5|1".
        const QString count = data.contentCount() < 0 ? QStringLiteral("?") : QString::number(data.contentCount());
        rows << QString(depth * 2, QLatin1Char(' ')) + QStringLiteral("%1|%2|%3|%4")
                                                           .arg(data.attributedDescription().name)
                                                           .arg(data.folderType())
                                                           .arg(count)
                                                           .arg(data.isSelected() ? 1 : 0);
        AppendRows(child, depth + 1, rows);
    }
}

}  // namespace

QStringList TreeRows(FolderViewController* controller) {
    QStringList rows;
    if (controller->rootNode()) AppendRows(controller->rootNode(), 0, rows);
    return rows;
}

TreeNode* FindNode(FolderViewController* controller, const QStringList& names) {
    TreeNode* node = controller->rootNode();
    for (const QString& name : names) {
        // A missing step gives null for the whole path; an empty names list gives the root.
        if (!node) return nullptr;
        TreeNode* found = nullptr;
        // allchildren includes hidden nodes, and when names repeat the last match wins, since the
        // loop does not stop at the first.
        for (TreeNode* child : node->allchildren())
            if (child->nodeData()->attributedDescription().name == name) found = child;
        node = found;
    }
    return node;
}

}  // namespace app_test
