/*
 * Drives the main workflow from the main window's controls: Convert checks the selection, stores
 * the selection, merge options and target format in the AppStateData singleton, and opens a
 * window-modal output-folder panel. The panel's accepted folder is saved as the remembered output
 * folder and as ExportPath, and only then does the export start. workflowStepCompleted moves on by
 * sender: after the export it shows the report, after the report it may offer feedback, and after
 * archive selection it loads the stores. requestQuit and the two job-end signals share
 * m_quitRequested, m_quitQuestion and m_reportHeld, so a job that ends while the quit question is
 * up changes that question instead of stacking a report over it.
 */
#include "MainWindowController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <QWidget>

#include "Alerts.h"
#include "AppDelegate.h"
#include "AppStateData.h"
#include "Controls.h"
#include "FeedbackViewController.h"
#include "KVAppInfo.h"
#include "LicenseAgreementController.h"
#include "MainThread.h"
#include "OpenDatabaseWindowController.h"
#include "ProgressViewController.h"
#include "ReportWindowController.h"
#include "StoreContentViewController.h"
#include "UserDefaults.h"

namespace {

// Keys in the user defaults: savePanelDidEnd writes the output folder and RememberArchiveFolder
// writes the archive folder.
const char kLastOutputFolderKey[] = "lastOutputFolder";
const char kLastArchiveFolderKey[] = "lastArchiveFolder";

// The stored folder while it still exists, else fallback.
QString RememberedFolder(const char* key, const QString& fallback) {
    // A key that was never set, or a folder deleted since it was stored, both lead to the
    // fallback.
    const QString folder = UserDefaults::standard().objectForKey(QLatin1String(key)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : fallback;
}

}  // namespace

// Only indexes 0, 1 and 2 have their own value; any other integer, such as -1 or 3, takes the
// default.
int TargetFormatKeyForIndex(const QVariant& index) {
    switch (index.toInt()) {
        case 0: return 2;
        case 1: return 13;
        case 2: return 6;
        default: return 7;
    }
}

// A path that does not exist fails isDir, so it counts as not writable just like a read-only
// folder.
bool IsWritableFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

QString RememberedOutputFolder() {
    // writableLocation can return an empty string or a path that does not exist yet; either way
    // the home folder is used.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return RememberedFolder(kLastOutputFolderKey,
                            !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop : QDir::homePath());
}

QString RememberedArchiveFolder() { return RememberedFolder(kLastArchiveFolderKey, QDir::homePath()); }

// An empty folder is ignored, so the previously stored one stays in place.
void RememberArchiveFolder(const QString& folder) {
    if (!folder.isEmpty()) UserDefaults::standard().setObject(folder, QLatin1String(kLastArchiveFolderKey));
}

// On a 1280×720 area, nine tenths is 1152×648, so the result stays 900×600. On an 800×500 area,
// nine tenths is 720×450 and the result shrinks to that. Integer division truncates, and with no
// valid area the result is 900×600.
QSize FilePanelSize(const QRect& availableArea) {
    const QSize wanted(900, 600);
    if (!availableArea.isValid()) return wanted;
    return wanted.boundedTo(QSize(availableArea.width() * 9 / 10, availableArea.height() * 9 / 10));
}

void SizeFilePanel(QFileDialog* panel, QWidget* window) {
    // Without a window the primary screen is used; with no screen at all the rectangle is invalid
    // and the full 900×600 applies.
    const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const QSize size = FilePanelSize(screen ? screen->availableGeometry() : QRect());
    panel->resize(size);
    // The panel's own columns keep their narrow widths whatever its size:
    // the name takes the room left, the others what their texts need, and
    // the places beside them are wide enough for a folder's name.
    if (QTreeView* details = panel->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        // The loop starts at column 1 because column 0, the name, already stretches.
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // The second size is the remainder, so the two always add up to the full width: at 900 they
    // are 180 and 720.
    if (QSplitter* splitter = panel->findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes({size.width() / 5, size.width() - size.width() / 5});
}

// Directory mode with ShowDirsOnly lists only folders, while AcceptOpen takes an existing folder
// even though the button reads Save.
OutputFolderPanel::OutputFolderPanel(QWidget* window) : QFileDialog(window) {
    setObjectName(QStringLiteral("savePanel"));
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(tr("Select a folder to save converted data:"));
    setLabelText(QFileDialog::Accept, tr("Save"));
}

void OutputFolderPanel::accept() {
    const QStringList chosen = selectedFiles();
    // With nothing selected, Save does nothing and the panel stays open.
    if (chosen.isEmpty()) return;
    if (IsWritableFolder(chosen.first())) {
        // Only this path closes the panel as Accepted, which fires finished with a folder that
        // passed the check.
        QFileDialog::accept();
        return;
    }
    // The panel stays open for another choice, and says why this one is not
    // taken.
    const QString folder = QDir::toNativeSeparators(chosen.first());
    AlertRequest alert;
    alert.message = tr("The converted data cannot be saved in this folder.");
    // isDir tells an existing but unwritable folder apart from a path that does not exist.
    alert.informativeText = QFileInfo(chosen.first()).isDir()
                                ? tr("The folder \"%1\" cannot be written. Choose another folder.").arg(folder)
                                : tr("There is no folder \"%1\". Choose another folder.").arg(folder);
    alert.buttons << tr("OK");
    alert.selectableText = true;
    BeginAlertSheet(this, alert);
}

void MainWindowController::setStoreContentViewController(StoreContentViewController* c) {
    m_storeContentViewController = c;
    // A null controller is only stored. A real one connects its end signal to
    // quitOnceJobsHaveEnded, so a quit waiting on loading can complete.
    if (c)
        connect(c, &StoreContentViewController::loadingJobsFinished, this,
                &MainWindowController::quitOnceJobsHaveEnded);
}

void MainWindowController::setProgressViewController(ProgressViewController* c) {
    m_progressViewController = c;
    if (c) connect(c, &ProgressViewController::exportFinished, this, &MainWindowController::quitOnceJobsHaveEnded);
}

void MainWindowController::awakeFromNib() {
    const BundleInfoDictionary& info = MainBundleInfo();
    const BundleInfoDictionary::const_iterator name = info.find("CFBundleName");
    // Without CFBundleName the name is empty, and the titles then read just "About ", "Hide " and
    // "Quit ".
    m_appName = name == info.end() ? QString() : QString::fromStdString(name->second);
    m_aboutTitle = tr("About %1").arg(m_appName);
    m_hideTitle = tr("Hide %1").arg(m_appName);
    m_quitTitle = tr("Quit %1").arg(m_appName);
    if (m_mainWindow) m_mainWindow->setWindowTitle(m_appName);
    if (m_maxPSTSizeTextField)
        m_maxPSTSizeTextField->setValidator(new OnlyIntegerValueFormatter(m_maxPSTSizeTextField));
    m_feedbackHidden = false;
}

void MainWindowController::windowDidBecomeMain() {
    // This runs every time the window becomes active, so the agreement comes back until the key is
    // stored as true.
    if (!UserDefaults::standard().boolForKey(QLatin1String(kLicenseAgreedKey)) && m_licenseAgreementController)
        m_licenseAgreementController->beginLicenseAgreement(this);
}

void MainWindowController::windowWillClose() { TerminateApplication(); }

bool MainWindowController::isJobRunning() const {
    return (m_progressViewController && m_progressViewController->isExporting()) ||
           (m_storeContentViewController && m_storeContentViewController->hasLoadingJobs());
}

void MainWindowController::requestQuit(bool ask) {
    // While a cancel for quitting is already under way, further quit requests do nothing.
    if (m_quitRequested) return;
    if (!isJobRunning()) {
        TerminateApplication();
        return;
    }
    if (ask) {
        // The job runs on while the user answers; a report that comes due
        // meanwhile waits for the answer rather than cover the question,
        // which then says that the conversion has ended.
        ModalAlert question(m_mainWindow, stopAndQuitQuestion());
        m_quitQuestion = &question;
        // Index 1 is the second button: "Stop and Quit" in the first question, or "Quit" once
        // conversionEndedQuestion has replaced it. Either way, 1 means quit.
        const bool stop = question.run() == 1;
        m_quitQuestion = nullptr;
        // A signal may have asked for the same meanwhile.
        if (m_quitRequested) return;
        // m_reportHeld is cleared here whatever the answer, so a held report is shown only on
        // Continue and is dropped on quit.
        const bool reportHeld = m_reportHeld;
        m_reportHeld = false;
        if (!stop) {
            if (reportHeld) showReport();
            return;
        }
    }
    // The job may have ended while the question was up; then the quit happens at once, without
    // cancelling anything.
    if (!isJobRunning()) {
        TerminateApplication();
        return;
    }
    // The flag is set before either cancel, so an end signal that arrives from either job finds it
    // set and quitOnceJobsHaveEnded can terminate.
    m_quitRequested = true;
    // A cancelled run ends at the engine's next poll, after the item being
    // written, so every file it leaves is whole; the quit follows its end.
    if (m_progressViewController) m_progressViewController->cancelForQuit();
    if (m_storeContentViewController) m_storeContentViewController->cancelForQuit();
}

AlertRequest MainWindowController::stopAndQuitQuestion() const {
    // When no conversion is running, the job that justified asking is loading, so the loading
    // wording is used.
    const bool converting = m_progressViewController && m_progressViewController->isExporting();
    AlertRequest alert;
    alert.message = converting ? tr("Stop the conversion and quit?") : tr("Stop loading the archives and quit?");
    if (converting)
        alert.informativeText =
            tr("What was converted until now stays complete, and the detailed report says "
               "that the conversion was cancelled.");
    // Continuing is the default: a stray Return does not throw the run away.
    alert.buttons << tr("Continue") << tr("Stop and Quit");
    alert.icon = QMessageBox::Question;
    return alert;
}

// The conversion ended before the question to stop it was answered: nothing
// is stopped any more, and the report says how it went, not that it was
// cancelled. The answers keep their places: the first shows the report,
// the second quits.
AlertRequest MainWindowController::conversionEndedQuestion() const {
    AlertRequest alert;
    alert.message = tr("The conversion has ended. Quit?");
    QString imageName, outcome;
    const AppStateData* state = AppStateData::getSingleton();
    // The outcome text is put in front only when ReportOutcomeForStatus recognises the stored
    // ExportResult; imageName is not used here.
    if (state && ReportOutcomeForStatus(state->value(AppStateKey::ExportResult).toInt(), imageName, outcome))
        alert.informativeText = outcome + QLatin1Char(' ');
    alert.informativeText += tr("It ended before you answered, so quitting now stops nothing.");
    alert.buttons << tr("Show Report") << tr("Quit");
    return alert;
}

void MainWindowController::showReport() {
    // Queued, so the report never runs inside the export's own call chain.
    // The format's guide, when this export opens one, follows the report,
    // so its window (or the alert naming it) comes on top of the report.
    ReportWindowController* report = m_reportWindowController;
    ProgressViewController* progress = m_progressViewController;
    QWidget* window = m_mainWindow;
    PerformOnMainThread(
        report,
        [report, progress, window] {
            report->beginReport(window);
            const QString guide = progress ? progress->takePendingGuide() : QString();
            if (!guide.isEmpty()) OpenBundleResource(guide);
        },
        false);
}

void MainWindowController::quitOnceJobsHaveEnded() {
    // Both job kinds have to be idle, because one job's end signal can arrive while the other is
    // still running; without a quit request, the signals do nothing.
    if (m_quitRequested && !isJobRunning()) TerminateApplication();
}

void MainWindowController::openAppleImportGuide() { OpenBundleResource(QStringLiteral("Apple Import Guide.pdf")); }

void MainWindowController::openTBImportGuide() {
    OpenBundleResource(QStringLiteral("Thunderbird Import Guide EML.pdf"));
}

void MainWindowController::openOutlookImportGuide() { OpenBundleResource(QStringLiteral("Outlook Import Guide.pdf")); }

void MainWindowController::clickConvert() {
    // Convert with no store controller, or with no folder selected, only shows an information
    // sheet; nothing is stored and no panel opens.
    if (!m_storeContentViewController || m_storeContentViewController->getSelectedItems().isEmpty()) {
        AlertRequest alert;
        alert.message = tr("Please select one or more folders for processing.");
        alert.buttons << tr("Ok");
        alert.icon = QMessageBox::Information;
        BeginAlertSheet(m_mainWindow, alert);
        return;
    }
    startExport();
}

void MainWindowController::startExport() {
    AppStateData* state = AppStateData::getSingleton();
    if (!state || !m_storeContentViewController) return;
    // These values are stored before the panel opens, so if the panel is cancelled they stay in
    // the state without any export.
    state->setValue(AppStateKey::SelectedItems, QVariant::fromValue(m_storeContentViewController->getSelectedItems()));
    state->setValue(AppStateKey::MergeContacts, m_storeContentViewController->mergeContacts());
    state->setValue(AppStateKey::MergeCalendar, m_storeContentViewController->mergeCalendar());
    state->setValue(AppStateKey::TargetFormatKey, TargetFormatKeyForIndex(m_outputFormatIndex));
    chooseSavePath();
}

void MainWindowController::chooseSavePath() {
    // m_savePanel is a QPointer and the panel deletes itself on close, so the guard resets once
    // the panel has gone; while it is open, Convert does nothing more.
    if (m_savePanel) return;
    OutputFolderPanel* panel = new OutputFolderPanel(m_mainWindow);
    m_savePanel = panel;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setDirectory(RememberedOutputFolder());
    SizeFilePanel(panel, m_mainWindow);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        // The selection is read in the finished handler, while the panel still exists; any result
        // other than Accepted becomes 0.
        const QStringList chosen = panel->selectedFiles();
        savePanelDidEnd(result == QDialog::Accepted ? 1 : 0, chosen.isEmpty() ? QString() : chosen.first());
    });
    panel->open();
}

void MainWindowController::savePanelDidEnd(int result, const QString& path) {
    // A cancelled panel returns here, leaving the remembered folder and ExportPath unchanged.
    if (result != 1) return;
    UserDefaults::standard().setObject(path, QLatin1String(kLastOutputFolderKey));
    if (AppStateData* state = AppStateData::getSingleton()) state->setValue(AppStateKey::ExportPath, path);
    // ExportPath is set before doExport, so the export starts with the new folder already in the
    // state; exportRequested follows the start.
    if (m_progressViewController) m_progressViewController->doExport();
    Q_EMIT exportRequested();
}

void MainWindowController::sendFeedback() {
    // Without a feedback service, the alert shows the user-defaults file path as selectable text
    // so it can be copied.
    if (FeedbackServiceIsSetUp()) {
        if (m_feedbackViewController) m_feedbackViewController->beginFeedbackWindow(this);
        return;
    }
    AlertRequest alert;
    alert.message = tr("Feedback is not set up.");
    alert.informativeText =
        tr("Velquist sends feedback only to a service you choose. To set one up, put its HTTPS address as "
           "feedbackServiceURL in the [General] section of this file:\n\n%1")
            .arg(QDir::toNativeSeparators(UserDefaults::standard().fileName()));
    alert.buttons << tr("OK");
    alert.icon = QMessageBox::Information;
    alert.selectableText = true;
    BeginAlertSheet(m_mainWindow, alert);
}

void MainWindowController::workflowStepCompleted(QObject* sender) {
    if (!sender) return;
    if (sender == m_progressViewController && m_reportWindowController) {
        // While the quit question is up, the report is held and the question is reworded;
        // requestQuit then shows the report on the first answer.
        if (m_quitQuestion) {
            m_reportHeld = true;
            m_quitQuestion->change(conversionEndedQuestion());
        } else {
            showReport();
        }
    } else if (sender == m_reportWindowController && m_feedbackViewController) {
        const QVariant last = UserDefaults::standard().objectForKey(QLatin1String(kLastFeedbackDateKey));
        // Feedback is offered only when a service is set up and ShouldOfferFeedback accepts the
        // last stored date against the current UTC time; that date may be missing if none was ever
        // stored.
        if (FeedbackServiceIsSetUp() && ShouldOfferFeedback(last, QDateTime::currentDateTimeUtc()))
            m_feedbackViewController->beginFeedbackWindow(this);
    } else if (sender == m_openDatabaseWindowController && m_storeContentViewController) {
        AppStateData* state = AppStateData::getSingleton();
        if (state)
            m_storeContentViewController->loadStore(state->value(AppStateKey::SourceStorePaths).value<QList<QUrl>>());
    }
}
