#include "MainWindowController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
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

// Lives for the whole launch; never stored in the user defaults.
QString g_rememberedOutputFolder;

}  // namespace

int TargetFormatKeyForIndex(const QVariant& index) {
    switch (index.toInt()) {
        case 0: return 2;
        case 1: return 13;
        case 2: return 6;
        default: return 7;
    }
}

bool IsWritableFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

QString RememberedOutputFolder() {
    if (g_rememberedOutputFolder.isEmpty()) {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        g_rememberedOutputFolder = !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
    }
    return g_rememberedOutputFolder;
}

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
    if (chosen.isEmpty() || !IsWritableFolder(chosen.first())) return;
    QFileDialog::accept();
}

void MainWindowController::awakeFromNib() {
    const BundleInfoDictionary& info = MainBundleInfo();
    const BundleInfoDictionary::const_iterator name = info.find("CFBundleName");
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
    if (!UserDefaults::standard().boolForKey(QLatin1String(kLicenseAgreedKey)) && m_licenseAgreementController)
        m_licenseAgreementController->beginLicenseAgreement(this);
}

void MainWindowController::windowWillClose() { TerminateApplication(); }

void MainWindowController::openAppleImportGuide() { OpenBundleResource(QStringLiteral("Apple Import Guide.pdf")); }

void MainWindowController::openTBImportGuide() {
    OpenBundleResource(QStringLiteral("Thunderbird Import Guide EML.pdf"));
}

void MainWindowController::openOutlookImportGuide() { OpenBundleResource(QStringLiteral("Outlook Import Guide.pdf")); }

void MainWindowController::clickConvert() {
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
    state->setValue(AppStateKey::SelectedItems, QVariant::fromValue(m_storeContentViewController->getSelectedItems()));
    state->setValue(AppStateKey::MergeContacts, m_storeContentViewController->mergeContacts());
    state->setValue(AppStateKey::MergeCalendar, m_storeContentViewController->mergeCalendar());
    state->setValue(AppStateKey::TargetFormatKey, TargetFormatKeyForIndex(m_outputFormatIndex));
    chooseSavePath();
}

void MainWindowController::chooseSavePath() {
    if (m_savePanel) return;
    OutputFolderPanel* panel = new OutputFolderPanel(m_mainWindow);
    m_savePanel = panel;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setDirectory(RememberedOutputFolder());
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        const QStringList chosen = panel->selectedFiles();
        savePanelDidEnd(result == QDialog::Accepted ? 1 : 0, chosen.isEmpty() ? QString() : chosen.first());
    });
    panel->open();
}

void MainWindowController::savePanelDidEnd(int result, const QString& path) {
    if (result != 1) return;
    g_rememberedOutputFolder = path;
    if (AppStateData* state = AppStateData::getSingleton()) state->setValue(AppStateKey::ExportPath, path);
    if (m_progressViewController) m_progressViewController->doExport();
    Q_EMIT exportRequested();
}

void MainWindowController::workflowStepCompleted(QObject* sender) {
    if (!sender) return;
    if (sender == m_progressViewController && m_reportWindowController) {
        // Queued, so the report never runs inside the export's own call chain.
        ReportWindowController* report = m_reportWindowController;
        QWidget* window = m_mainWindow;
        PerformOnMainThread(
            report, [report, window] { report->beginReport(window); }, false);
    } else if (sender == m_reportWindowController && m_feedbackViewController) {
        const QVariant last = UserDefaults::standard().objectForKey(QLatin1String(kLastFeedbackDateKey));
        if (ShouldOfferFeedback(last, QDateTime::currentDateTimeUtc()))
            m_feedbackViewController->beginFeedbackWindow(this);
    } else if (sender == m_openDatabaseWindowController && m_storeContentViewController) {
        AppStateData* state = AppStateData::getSingleton();
        if (state)
            m_storeContentViewController->loadStore(state->value(AppStateKey::SourceStorePaths).value<QList<QUrl>>());
    }
}
