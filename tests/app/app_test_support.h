#pragma once
// Shared by the application's tests: a private user-defaults file, hooks
// that answer alerts and record termination and opened files, stores made in
// memory, the sample archive, and waiting for loading jobs.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Alerts.h"
#include "Workspace.h"
#include "asset_test_support.h"
#include "assets/AssetStoreBase.h"
#include "support/SampleArchive.h"

class FolderViewController;
class MainWindow;
class StoreContentViewController;
class TreeNode;

namespace app_test {

// Points the user defaults at a fresh folder and runs the application's
// start-up. Call once, from initTestCase.
void StartApplicationForTests();
// The user has agreed already (most tests do not want the agreement sheet).
void SetLicenseAgreed(bool agreed);
// A new main window, shown; null when it never became visible.
std::unique_ptr<MainWindow> ShowMainWindow();

// The real archive of the shared samples (support/SampleArchive.h).
QString SamplePath();

// Answers every alert with `answer` and keeps what was asked, while it lives.
class AlertRecorder {
public:
    explicit AlertRecorder(int answer = 0);
    ~AlertRecorder();
    std::vector<AlertRequest> alerts;
};

// Counts termination requests while it lives.
class TerminateRecorder {
public:
    TerminateRecorder();
    ~TerminateRecorder();
    int count = 0;
};

// Records what the application asks the workspace to open, while it lives;
// with `opens` false it answers as a desktop without a launcher does.
class WorkspaceRecorder : public Workspace {
public:
    bool openFile(const QString& path) override;
    bool openURL(const QUrl& url) override;
    bool selectFile(const QString& path, const QString& rootPath) override;
    QStringList files;
    QList<QUrl> urls;
    bool opens = true;
};
std::shared_ptr<WorkspaceRecorder> InstallWorkspaceRecorder();

// A store kept in memory: a root folder named after the store, and what
// `populate` adds below it; `duringOpen` runs on the opening thread after
// the tree is built.
class FakeStore : public KorvaneMIMEEngineCommon::AssetStoreBase {
public:
    FakeStore(const std::string& path, const std::wstring& displayName);
    int Open(boost::shared_ptr<KorvaneMIMEEngineCommon::IProgressPresenter> presenter,
             boost::shared_ptr<KorvaneMIMEEngineCommon::ICancelable> cancel, boost::shared_ptr<void> context,
             bool create, bool secondFlag, boost::shared_ptr<void> extraA, boost::shared_ptr<void> extraB) override;
    bool IsFolderTypeSupported(int) override { return true; }
    // Opens with no presenter and no cancel object.
    int OpenSimply();
    boost::shared_ptr<velquist_test::TestFolder> Root();

    std::function<void(FakeStore&)> populate;
    std::function<void()> duringOpen;
    int closeCount = 0;
    int Close() override;
};

// Adds a folder of that type and item count below parent.
boost::shared_ptr<velquist_test::TestFolder> AddFolder(const boost::shared_ptr<velquist_test::TestFolder>& parent,
                                                       const std::wstring& name, int folderType, int64_t count);

// Waits (serving the UI thread) until no loading job runs; false on time-out.
bool WaitForLoading(StoreContentViewController* controller, int timeoutMs = 60000);

// First statement of a QTest function (or initTestCase) that reads the
// sample: skips it where the sample is missing, fails it in CI.
#define REQUIRE_SAMPLE_ARCHIVE_QT()                                                   \
    do {                                                                              \
        if (!velquist_test::SampleArchiveIsPresent()) {                               \
            if (velquist_test::RunningInCI()) QFAIL("the sample archive is missing"); \
            QSKIP("the sample archive is not here");                                  \
        }                                                                             \
    } while (0)

// Convert pressed in window with the output-format control at formatIndex;
// the output-folder panel answered with folder. Waits (serving the UI
// thread) until the export job has ended; false on time-out.
bool ExportThroughTheWindow(MainWindow& window, int formatIndex, const QString& folder, int timeoutMs = 120000);

// Makes an archive with tools/make_test_olm.py from a JSON description;
// the archive's path, empty when the generator failed.
QString MakeTestArchive(const QString& folder, const QString& name, const QByteArray& jsonDescription);

// A URL list of local files.
QList<QUrl> FileUrls(const QStringList& paths);

// The rows of the tree as text, one per live node below the invisible root,
// indented by depth: "name|type|count|checked" (count "?" when unknown).
QStringList TreeRows(FolderViewController* controller);
// The node reached by display names from the invisible root (archive name
// first); null when there is none.
TreeNode* FindNode(FolderViewController* controller, const QStringList& names);

}  // namespace app_test
