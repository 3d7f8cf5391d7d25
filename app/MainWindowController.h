#pragma once
// The main window's controller owns the workflow: it shows the end-user
// agreement until the user has agreed, starts the next step when one ends
// (chosen archives are loaded), checks the selection when Convert is
// pressed, stores the conversion settings in the state dictionary, asks for
// the output folder and then asks for the export. UI thread only.
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "Alerts.h"
#include "WorkflowStepCompletionHandlerDelegate.h"

class QLineEdit;
class QWidget;
class StoreContentViewController;
class OpenDatabaseWindowController;
class LicenseAgreementController;
class ProgressViewController;
class ReportWindowController;
class FeedbackViewController;

// The number stored under "TargetFormatKey" for an index of the output-format
// control: 0 gives 2, 1 gives 13, 2 gives 6, anything else (none too) 7.
int TargetFormatKeyForIndex(const QVariant& index);

// Whether an output folder may be chosen: it exists and can be written.
bool IsWritableFolder(const QString& path);

// The size the main window and the archive and output-folder panels open at
// on a screen with that available area: 900 by 600, so that the panels'
// columns are not cut, within nine tenths of a smaller screen, so that
// nothing of the window lies beyond the screen's edge.
QSize FilePanelSize(const QRect& availableArea);
// Gives panel that size on the screen of window.
void SizeFilePanel(QFileDialog* panel, QWidget* window);

// The output-folder panel: folders only, and only folders that can be
// written are taken; Save on any other says why in an alert on the panel.
class OutputFolderPanel : public QFileDialog {
    Q_OBJECT
public:
    explicit OutputFolderPanel(QWidget* window);
    void accept() override;
};

class MainWindowController : public QObject, public WorkflowStepCompletionHandlerDelegate {
    Q_OBJECT
    Q_PROPERTY(int outputFormatIndex READ outputFormatIndex WRITE setOutputFormatIndex)

public:
    explicit MainWindowController(QObject* parent) : QObject(parent) {}

    // The outlets.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    void setStoreContentViewController(StoreContentViewController* c);
    void setOpenDatabaseWindowController(OpenDatabaseWindowController* c) { m_openDatabaseWindowController = c; }
    void setLicenseAgreementController(LicenseAgreementController* c) { m_licenseAgreementController = c; }
    void setMaxPSTSizeTextField(QLineEdit* field) { m_maxPSTSizeTextField = field; }
    void setProgressViewController(ProgressViewController* c);
    void setReportWindowController(ReportWindowController* c) { m_reportWindowController = c; }
    void setFeedbackViewController(FeedbackViewController* c) { m_feedbackViewController = c; }

    // Once the layout has connected the outlets: names, titles, validator.
    void awakeFromNib();
    // The main window became the active window.
    void windowDidBecomeMain();
    // The main window is closing: the application ends.
    void windowWillClose();

    // Whether archives are loading or a conversion runs.
    bool isJobRunning() const;
    // File > Quit, the main window's close button and the termination
    // signals. With no job running the application ends at once. While one
    // runs, ask says whether the user is asked first ("Stop the conversion
    // and quit?"); on yes, or without asking, the job is cancelled and the
    // application ends once the job has ended cleanly: what was written
    // stays whole and the detailed report says the run was cancelled; no
    // report sheet and no guide follow.
    void requestQuit(bool ask);
    bool quitRequested() const { return m_quitRequested; }

    void openAppleImportGuide();
    void openTBImportGuide();
    void openOutlookImportGuide();

    // The Convert button.
    void clickConvert();
    void startExport();
    void chooseSavePath();
    // The output-folder panel ended with result (1 OK) and the chosen folder.
    void savePanelDidEnd(int result, const QString& path);
    // The panel while it is shown.
    QFileDialog* savePanel() const { return m_savePanel; }

    void workflowStepCompleted(QObject* sender) override;

    // Help > Send Feedback: the form, or, while no feedback service is set
    // up, an alert naming the setting that sets one up.
    void sendFeedback();

    QString appName() const { return m_appName; }
    QString aboutTitle() const { return m_aboutTitle; }
    QString hideTitle() const { return m_hideTitle; }
    QString quitTitle() const { return m_quitTitle; }
    int outputFormatIndex() const { return m_outputFormatIndex; }
    void setOutputFormatIndex(int index) { m_outputFormatIndex = index; }
    bool feedbackHidden() const { return m_feedbackHidden; }

Q_SIGNALS:
    // An export has been asked for (and started): the state dictionary
    // holds the selection, the merge options, the target format and
    // "ExportPath".
    void exportRequested();

private:
    AlertRequest stopAndQuitQuestion() const;
    AlertRequest conversionEndedQuestion() const;
    void showReport();
    void quitOnceJobsHaveEnded();

    QWidget* m_mainWindow = nullptr;
    StoreContentViewController* m_storeContentViewController = nullptr;
    OpenDatabaseWindowController* m_openDatabaseWindowController = nullptr;
    LicenseAgreementController* m_licenseAgreementController = nullptr;
    QLineEdit* m_maxPSTSizeTextField = nullptr;
    ProgressViewController* m_progressViewController = nullptr;
    ReportWindowController* m_reportWindowController = nullptr;
    FeedbackViewController* m_feedbackViewController = nullptr;
    QPointer<QFileDialog> m_savePanel;
    QString m_appName, m_aboutTitle, m_hideTitle, m_quitTitle;
    int m_outputFormatIndex = 0;
    bool m_feedbackHidden = false;
    bool m_quitRequested = false;
    bool m_reportHeld = false;
    // The quit question while it is up.
    ModalAlert* m_quitQuestion = nullptr;
};

// The folder the output-folder panel opens in: the last one chosen with
// Save (kept in the user defaults as "lastOutputFolder") while it exists;
// else the Desktop (the home folder when there is none).
QString RememberedOutputFolder();
// The folder the archive panel opens in: the folder of the archives chosen
// last ("lastArchiveFolder") while it exists; else the home folder.
QString RememberedArchiveFolder();
void RememberArchiveFolder(const QString& folder);
