#pragma once
// The export job and its progress sheet. The job takes everything it needs
// from the state dictionary on the UI thread, then runs the engine's export
// (RunExportJob) on a worker thread of its own. The worker never touches the
// sheet or the state dictionary: it posts the progress values to the UI
// thread without waiting, and waits for the UI thread only to show the sheet
// and to hand over the outcome.
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "LoadingProgressController.h"
#include "assets/IProgressPresenter.h"
#include "output/ExportJob.h"

class BriefReport;
class PacedValuePosts;
class QLabel;
class QProgressBar;
class QPushButton;
class QThread;
class QWidget;
class Sheet;
class WorkflowStepCompletionHandlerDelegate;

// The totals of a run over all its archives, read before the archives'
// own blocks of the report: "3 archives, 60 items converted, 2 failed."
QString RunTotalsText(int archiveCount, const KorvaneMIMEEngineCommon::ConversionResult& totals);

// Every import guide opens by itself at most once per launch; this forgets
// which ones did (for tests that each start from a fresh launch).
void ForgetOfferedImportGuides();

class ProgressViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString progressMessage READ progressMessage WRITE setProgressMessage NOTIFY progressMessageChanged)
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    Q_PROPERTY(QString currentProgressLabel READ currentProgressLabel WRITE setCurrentProgressLabel NOTIFY
                   currentProgressLabelChanged)
    Q_PROPERTY(double currentProgressValue READ currentProgressValue WRITE setCurrentProgressValue NOTIFY
                   currentProgressValueChanged)
    Q_PROPERTY(QString overallFoldersLabel READ overallFoldersLabel WRITE setOverallFoldersLabel NOTIFY
                   overallFoldersLabelChanged)
    Q_PROPERTY(
        QString overallItemsLabel READ overallItemsLabel WRITE setOverallItemsLabel NOTIFY overallItemsLabelChanged)
    Q_PROPERTY(double overallProgressValue READ overallProgressValue WRITE setOverallProgressValue NOTIFY
                   overallProgressValueChanged)
    Q_PROPERTY(int outputFormatIndex READ outputFormatIndex WRITE setOutputFormatIndex)

public:
    // The sheet belongs to mainWindow.
    explicit ProgressViewController(QWidget* mainWindow);
    // Cancels and waits for a running export.
    ~ProgressViewController() override;

    void setWorkflowStepHandler(WorkflowStepCompletionHandlerDelegate* handler) { m_workflowStepHandler = handler; }
    Sheet* progressWindowDetailed() const { return m_progressWindowDetailed; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    QString progressMessage() const { return m_progressMessage; }
    void setProgressMessage(const QString& text);
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& text);
    QString currentProgressLabel() const { return m_currentProgressLabel; }
    void setCurrentProgressLabel(const QString& text);
    double currentProgressValue() const { return m_currentProgressValue; }
    void setCurrentProgressValue(double percent);
    QString overallFoldersLabel() const { return m_overallFoldersLabel; }
    void setOverallFoldersLabel(const QString& text);
    QString overallItemsLabel() const { return m_overallItemsLabel; }
    void setOverallItemsLabel(const QString& text);
    double overallProgressValue() const { return m_overallProgressValue; }
    void setOverallProgressValue(double percent);
    // The chosen format in export numbering (OutputFormats.h).
    int outputFormatIndex() const { return m_outputFormatIndex; }
    void setOutputFormatIndex(int index) { m_outputFormatIndex = index; }

    // The only way a worker changes the displayed values: each sets its value
    // on the UI thread later; the caller does not wait. Any thread. All but
    // the file path are paced: the sheet shows the latest of each at most a
    // few tens of times a second, and the last ones before the job's end.
    void postProgressMessage(const QString& text);
    void postFilePath(const QString& text);
    void postCurrentProgressLabel(const QString& text);
    void postCurrentProgressValue(double percent);
    void postOverallFoldersLabel(const QString& text);
    void postOverallItemsLabel(const QString& text);
    void postOverallProgressValue(double percent);

    // Shows the sheet on window (window-modal) / ends it and tells the
    // workflow step handler. UI thread.
    void beginProgress(QWidget* window);
    void endProgress();
    // The sheet's Cancel button (and Escape): the engine stops at its next poll.
    void clickCancel();
    bool cancelProgress() const { return m_cancel && m_cancel->load(); }

    // Starts the export with the state dictionary's settings, taken now, and
    // returns at once. UI thread; nothing happens while an export runs.
    void doExport();
    bool isExporting() const { return m_exportJob != nullptr; }
    // Cancels a running export and waits until it has ended, serving the UI
    // thread meanwhile. Called when the application quits.
    void shutdown();
    // The import guide the export that ended opens once its report is up
    // (the first export of its format in this launch); empty when none.
    // Handed out once.
    QString takePendingGuide();
    // The application quits once the running export has ended: it is
    // cancelled and returns at once; no report and no guide follow its end.
    void cancelForQuit();

Q_SIGNALS:
    void progressMessageChanged(const QString& text);
    void filePathChanged(const QString& text);
    void currentProgressLabelChanged(const QString& text);
    void currentProgressValueChanged(double percent);
    void overallFoldersLabelChanged(const QString& text);
    void overallItemsLabelChanged(const QString& text);
    void overallProgressValueChanged(double percent);
    // The export's worker has ended, however the export went.
    void exportFinished();

private:
    // What one export needs, taken on the UI thread when it is asked for.
    struct ExportJob {
        KorvaneMIMEEngineCommon::ExportJobSettings settings;
        QWidget* mainWindow = nullptr;
        CancelFlag cancel;
    };
    void runExport(const ExportJob& job);
    void showSaveFailure(QWidget* window, const std::string& message);
    void finishExport(const KorvaneMIMEEngineCommon::ExportJobResult& result, const BriefReport& briefReport);

    Sheet* m_progressWindowDetailed;
    QLabel* m_progressMessageLabel;
    QLabel* m_filePathLabel;
    QLabel* m_currentProgressLabelView;
    QProgressBar* m_currentProgressBar;
    QLabel* m_overallFoldersLabelView;
    QLabel* m_overallItemsLabelView;
    QProgressBar* m_overallProgressBar;
    QPushButton* m_cancelButton;
    PacedValuePosts* m_pacedPosts;
    WorkflowStepCompletionHandlerDelegate* m_workflowStepHandler = nullptr;

    QString m_progressMessage, m_filePath, m_currentProgressLabel, m_overallFoldersLabel, m_overallItemsLabel;
    double m_currentProgressValue = 0;
    double m_overallProgressValue = 0;
    int m_outputFormatIndex = 0;
    CancelFlag m_cancel;
    QString m_pendingGuide;
    QThread* m_exportJob = nullptr;
    bool m_shuttingDown = false;
};

// The engine's progress sink and cancel object of one export. Step builds the
// label texts and posts them with both percentages to the controller, and a
// folder's labels are posted as they are set; the cancel queries read the
// flag the sheet's Cancel button sets.
class ExportProgressPresenter : public KorvaneMIMEEngineCommon::ICancelableProgressPresenter {
public:
    // The controller is not owned and outlives the export. With countMode
    // the labels show units against their totals ("[ 7 / 120 ]"), without
    // it they count the steps ("[ 7 ]").
    ExportProgressPresenter(ProgressViewController* controller, CancelFlag cancel, bool countMode);

    void SetCurrentTotal(int64_t total) override;
    void SetOverallTotal(int64_t total) override;
    void Step(int64_t units) override;
    void SetCurrentLabel(const std::wstring& label) override;
    void SetOverallLabel(const std::wstring& label) override;
    void SetMessage(const std::wstring& message) override;
    void SetFilePath(const std::wstring& path) override;
    void SetOverallFolders(int64_t begun, int64_t total) override;
    bool IsCancelled() override { return m_cancel->load(); }
    void Cancel() override { m_cancel->store(true); }

private:
    // The current folder's label with its count, and its bar.
    void PostCurrentFolder();
    // The overall bar, moved by the items and the folders alike.
    void PostOverallProgress();

    ProgressViewController* m_controller;
    CancelFlag m_cancel;
    bool m_countMode;
    int64_t m_currentTotal = 0, m_overallTotal = 0;
    int64_t m_currentDone = 0, m_overallDone = 0;
    int64_t m_currentShown = 0, m_overallShown = 0;
    int64_t m_foldersBegun = 0, m_folderTotal = 0;
    std::wstring m_currentLabel, m_overallLabel;
};
