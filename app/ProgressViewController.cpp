#include "ProgressViewController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include <boost/make_shared.hpp>

#include "Alerts.h"
#include "AppDelegate.h"
#include "AppStateData.h"
#include "BriefReport.h"
#include "FolderNodeData.h"
#include "MainThread.h"
#include "Sheet.h"
#include "WorkflowStepCompletionHandlerDelegate.h"
#include "core/StringUtilities.h"
#include "output/ConversionDriver.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// The bars run in tenths of a percent.
const int kBarSteps = 1000;

// The displayed values a run changes per folder and per item, in the order
// they are shown, by their keys for the paced posts.
const char* const kPacedProperties[] = {"progressMessage",     "currentProgressValue", "currentProgressLabel",
                                        "overallFoldersLabel", "overallProgressValue", "overallItemsLabel"};
enum PacedProperty {
    kProgressMessage,
    kCurrentProgressValue,
    kCurrentProgressLabel,
    kOverallFoldersLabel,
    kOverallProgressValue,
    kOverallItemsLabel
};

// The guides that opened (or were due to open) in this launch.
QSet<QString>& OfferedImportGuides() {
    static QSet<QString> offered;
    return offered;
}

QLabel* SheetLabel(const QString& name, QWidget* parent) {
    QLabel* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // Long item summaries and paths must not stretch the sheet.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QProgressBar* SheetBar(const QString& name, QWidget* parent) {
    QProgressBar* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, kBarSteps);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

int BarValue(double percent) { return qRound(std::min(100.0, std::max(0.0, percent)) * kBarSteps / 100.0); }

QString Number(int64_t n) { return QString::number(static_cast<qlonglong>(n)); }

// Folder names, paths and item summaries come from the archive: a label
// shows a control as nothing or a box, but a bidirectional override turns
// the counts after a name around, and text copied out carries both. The
// summary's own CR LF line ends stay.
QString Shown(const std::wstring& text, bool keepCRLF = false) {
    return QString::fromStdWString(EscapeControlCharacters(text, keepCRLF));
}

}  // namespace

QString RunTotalsText(int archiveCount, const ConversionResult& totals) {
    const auto counted = [](int64_t n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(Number(n), QLatin1String(n == 1 ? one : many));
    };
    QString text = counted(archiveCount, "archive", "archives") + QStringLiteral(", ") +
                   counted(totals.processedCount, "item converted", "items converted");
    if (totals.failedCount > 0) text += QStringLiteral(", ") + Number(totals.failedCount) + QStringLiteral(" failed");
    if (totals.skippedCount > 0)
        text += QStringLiteral(", ") + Number(totals.skippedCount) + QStringLiteral(" skipped");
    return text + QLatin1Char('.');
}

void ForgetOfferedImportGuides() { OfferedImportGuides().clear(); }

ProgressViewController::ProgressViewController(QWidget* mainWindow)
    : QObject(mainWindow),
      m_progressWindowDetailed(new Sheet(mainWindow)),
      m_pacedPosts(new PacedValuePosts(
          this, [this](int key, const QVariant& value) { setProperty(kPacedProperties[key], value); })),
      m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    Sheet* sheet = m_progressWindowDetailed;
    sheet->setObjectName(QStringLiteral("exportProgressSheet"));
    sheet->setWindowTitle(tr("Converting"));
    sheet->setMinimumWidth(520);
    // Not modal to the window system: the main window keeps its close button
    // (quitting asks to stop the conversion) while the window blocks every
    // other step itself.
    sheet->setWindowModality(Qt::NonModal);
    // Escape cancels; the sheet itself goes when the job ends.
    sheet->setRejectHandler([this] { clickCancel(); });

    m_progressMessageLabel = SheetLabel(QStringLiteral("progressMessageLabel"), sheet);
    m_currentProgressLabelView = SheetLabel(QStringLiteral("currentProgressLabel"), sheet);
    m_currentProgressBar = SheetBar(QStringLiteral("currentProgressBar"), sheet);
    m_overallFoldersLabelView = SheetLabel(QStringLiteral("overallFoldersLabel"), sheet);
    m_overallItemsLabelView = SheetLabel(QStringLiteral("overallItemsLabel"), sheet);
    m_overallProgressBar = SheetBar(QStringLiteral("overallProgressBar"), sheet);
    m_filePathLabel = SheetLabel(QStringLiteral("filePathLabel"), sheet);
    m_filePathLabel->setStyleSheet(QStringLiteral("color: palette(mid);"));
    m_cancelButton = new QPushButton(tr("Cancel"), sheet);
    m_cancelButton->setObjectName(QStringLiteral("exportCancelButton"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &ProgressViewController::clickCancel);

    QVBoxLayout* layout = new QVBoxLayout(sheet);
    layout->addWidget(m_progressMessageLabel);
    layout->addSpacing(4);
    layout->addWidget(m_currentProgressLabelView);
    layout->addWidget(m_currentProgressBar);
    layout->addSpacing(8);
    QHBoxLayout* overall = new QHBoxLayout();
    overall->addWidget(m_overallFoldersLabelView, 1);
    overall->addWidget(m_overallItemsLabelView, 1);
    m_overallItemsLabelView->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(overall);
    layout->addWidget(m_overallProgressBar);
    layout->addSpacing(4);
    layout->addWidget(m_filePathLabel);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
}

ProgressViewController::~ProgressViewController() { shutdown(); }

void ProgressViewController::setProgressMessage(const QString& text) {
    m_progressMessage = text;
    m_progressMessageLabel->setText(text);
    Q_EMIT progressMessageChanged(text);
}

void ProgressViewController::setFilePath(const QString& text) {
    m_filePath = text;
    m_filePathLabel->setText(text);
    m_filePathLabel->setToolTip(text);
    Q_EMIT filePathChanged(text);
}

void ProgressViewController::setCurrentProgressLabel(const QString& text) {
    m_currentProgressLabel = text;
    m_currentProgressLabelView->setText(text);
    Q_EMIT currentProgressLabelChanged(text);
}

void ProgressViewController::setCurrentProgressValue(double percent) {
    m_currentProgressValue = percent;
    m_currentProgressBar->setValue(BarValue(percent));
    Q_EMIT currentProgressValueChanged(percent);
}

void ProgressViewController::setOverallFoldersLabel(const QString& text) {
    m_overallFoldersLabel = text;
    m_overallFoldersLabelView->setText(text);
    Q_EMIT overallFoldersLabelChanged(text);
}

void ProgressViewController::setOverallItemsLabel(const QString& text) {
    m_overallItemsLabel = text;
    m_overallItemsLabelView->setText(text);
    Q_EMIT overallItemsLabelChanged(text);
}

void ProgressViewController::setOverallProgressValue(double percent) {
    m_overallProgressValue = percent;
    m_overallProgressBar->setValue(BarValue(percent));
    Q_EMIT overallProgressValueChanged(percent);
}

// A store's path is said once per store, so each one is shown, the archive's
// before those of the stores it is converted into.
void ProgressViewController::postFilePath(const QString& text) {
    PerformOnMainThread(
        this, [this, text] { setFilePath(text); }, false);
}

void ProgressViewController::postProgressMessage(const QString& text) { m_pacedPosts->post(kProgressMessage, text); }
void ProgressViewController::postCurrentProgressLabel(const QString& text) {
    m_pacedPosts->post(kCurrentProgressLabel, text);
}
void ProgressViewController::postCurrentProgressValue(double percent) {
    m_pacedPosts->post(kCurrentProgressValue, percent);
}
void ProgressViewController::postOverallFoldersLabel(const QString& text) {
    m_pacedPosts->post(kOverallFoldersLabel, text);
}
void ProgressViewController::postOverallItemsLabel(const QString& text) {
    m_pacedPosts->post(kOverallItemsLabel, text);
}
void ProgressViewController::postOverallProgressValue(double percent) {
    m_pacedPosts->post(kOverallProgressValue, percent);
}

void ProgressViewController::beginProgress(QWidget*) {
    setProgressMessage(QString());
    setFilePath(QString());
    setCurrentProgressLabel(QString());
    setCurrentProgressValue(0);
    setOverallFoldersLabel(QString());
    setOverallItemsLabel(QString());
    setOverallProgressValue(0);
    m_cancelButton->setEnabled(true);
    // show(), not open(), which would make it window-modal.
    m_progressWindowDetailed->show();
}

void ProgressViewController::endProgress() {
    m_progressWindowDetailed->done(0);
    // While the application quits, no report follows.
    if (m_workflowStepHandler && !m_shuttingDown) m_workflowStepHandler->workflowStepCompleted(this);
}

void ProgressViewController::clickCancel() {
    m_cancel->store(true);
    m_cancelButton->setEnabled(false);
}

void ProgressViewController::doExport() {
    AppStateData* state = AppStateData::getSingleton();
    if (m_exportJob || !state) return;
    ExportJob job;
    job.settings.chosenFolder = state->value(AppStateKey::ExportPath).toString().toStdString();
    job.settings.format = FindOutputFormatByNumber(m_outputFormatIndex);
    job.settings.options.mergeContacts = state->value(AppStateKey::MergeContacts).toBool();
    job.settings.options.mergeCalendar = state->value(AppStateKey::MergeCalendar).toBool();
    for (const std::shared_ptr<ITreeNodeData>& item :
         state->value(AppStateKey::SelectedItems).value<SelectedItemList>()) {
        boost::shared_ptr<IAssetFolder> folder = item ? item->getFolder() : boost::shared_ptr<IAssetFolder>();
        if (folder) job.settings.selectedFolders.push_back(folder);
    }
    job.mainWindow = state->mainWindow();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    job.cancel = m_cancel;

    QThread* thread = QThread::create([this, job] { runExport(job); });
    thread->setObjectName(QStringLiteral("export job"));
    m_exportJob = thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_exportJob == thread) m_exportJob = nullptr;
        thread->deleteLater();
        Q_EMIT exportFinished();
    });
    thread->start();
}

// The job's own thread. Everything it hands to the window or the state
// dictionary goes through calls performed on the UI thread.
void ProgressViewController::runExport(const ExportJob& job) {
    ExportJobSettings settings = job.settings;
    settings.outputReady = [this, &job](const ExportJobResult& ready) {
        const QString outputFolder = QString::fromStdString(ready.outputFolder);
        const QString reportPath = QString::fromStdString(ready.reportPath);
        PerformOnMainThread(
            this,
            [this, &job, outputFolder, reportPath] {
                if (AppStateData* state = AppStateData::getSingleton()) {
                    state->setValue(AppStateKey::ExportPath, outputFolder);
                    state->setValue(AppStateKey::LogReportPath, reportPath);
                }
                beginProgress(job.mainWindow);
            },
            true);
    };
    boost::shared_ptr<ExportProgressPresenter> presenter =
        boost::make_shared<ExportProgressPresenter>(this, job.cancel, true);
    ExportJobResult result = RunExportJob(settings, presenter, presenter);
    if (!result.started) {
        // Nothing was shown and nothing changes: the alert says it all.
        const std::string message = result.errorMessage;
        QWidget* window = job.mainWindow;
        PerformOnMainThread(
            this, [this, window, message] { showSaveFailure(window, message); }, false);
        return;
    }
    // Taken over here, off the UI thread, and never converted whole: the
    // report window shows it part by part.
    const BriefReport briefReport(std::move(result.briefReport));
    PerformOnMainThread(
        this, [this, &result, &briefReport] { finishExport(result, briefReport); }, true);
}

void ProgressViewController::showSaveFailure(QWidget* window, const std::string& message) {
    AlertRequest alert;
    alert.message = tr("An error occurred.");
    alert.informativeText = QString::fromStdString(message);
    alert.buttons << tr("OK");
    alert.icon = QMessageBox::Critical;
    BeginAlertSheet(window, alert);
}

void ProgressViewController::finishExport(const ExportJobResult& result, const BriefReport& briefReport) {
    // The last counts of the run, which may still wait for their turn.
    m_pacedPosts->showWaiting();
    const bool hadSelection = result.storeCount > 0;
    // A run that went to its end shows full bars, whatever the counts said.
    if (result.status == ConversionStatusSuccess || result.status == ConversionStatusCompletedWithFailedItems) {
        setCurrentProgressValue(100);
        setOverallProgressValue(100);
    }
    // The guide of the format opens after the first export of the format in
    // this launch that converted anything, unless that export failed.
    const QString guide = QString::fromStdString(result.importGuide);
    QString guideToOpen;
    if (!guide.isEmpty() && hadSelection && !m_shuttingDown && !OfferedImportGuides().contains(guide)) {
        OfferedImportGuides().insert(guide);
        if (result.status != ConversionStatusFailed) guideToOpen = guide;
    }
    if (AppStateData* state = AppStateData::getSingleton()) {
        state->setValue(AppStateKey::ExportResult, result.status);
        state->setValue(AppStateKey::BriefReportPath, QVariant::fromValue(briefReport));
        state->setValue(AppStateKey::ExportSummary, RunTotalsText(static_cast<int>(result.storeCount), result.totals));
        // What velquist says of a report the disk could not take whole.
        QString incomplete;
        if (!result.reportComplete) {
            incomplete = QString::fromStdString(IncompleteReportNotice(result.reportPath)) + QLatin1Char('.');
            incomplete[0] = incomplete[0].toUpper();
        }
        state->setValue(AppStateKey::LogReportIncomplete, incomplete);
    }
    m_pendingGuide = guideToOpen;
    endProgress();
}

QString ProgressViewController::takePendingGuide() {
    QString guide;
    guide.swap(m_pendingGuide);
    return guide;
}

void ProgressViewController::cancelForQuit() {
    m_shuttingDown = true;
    if (m_exportJob) clickCancel();
}

void ProgressViewController::shutdown() {
    m_shuttingDown = true;
    if (!m_exportJob) return;
    clickCancel();
    // The job may be waiting for the UI thread (its sheet, its outcome), so
    // the UI thread keeps serving it while it waits for the job.
    QThread* thread = m_exportJob;
    while (!thread->wait(20)) QCoreApplication::processEvents();
}

ExportProgressPresenter::ExportProgressPresenter(ProgressViewController* controller, CancelFlag cancel, bool countMode)
    : m_controller(controller), m_cancel(std::move(cancel)), m_countMode(countMode) {}

void ExportProgressPresenter::SetCurrentTotal(int64_t total) {
    m_currentTotal = total;
    m_currentDone = 0;
    m_currentShown = 0;
}

void ExportProgressPresenter::SetOverallTotal(int64_t total) {
    m_overallTotal = total;
    m_overallDone = 0;
    m_overallShown = 0;
}

void ExportProgressPresenter::Step(int64_t units) {
    m_currentDone += units;
    m_currentShown = m_countMode ? m_currentDone : m_currentShown + 1;
    m_overallDone += units;
    m_overallShown = m_countMode ? m_overallDone : m_overallShown + 1;
    QString items = QStringLiteral("Overall: Items [ ") + Number(m_overallShown);
    if (m_countMode) items += QStringLiteral(" / ") + Number(m_overallTotal);
    items += QStringLiteral(" ]");

    PostCurrentFolder();
    m_controller->postOverallFoldersLabel(Shown(m_overallLabel));
    PostOverallProgress();
    m_controller->postOverallItemsLabel(items);
}

// The bar moves as the folders label does: a run through folders that hold
// few items would otherwise leave it standing for the whole run.
void ExportProgressPresenter::SetOverallFolders(int64_t begun, int64_t total) {
    m_foldersBegun = begun;
    m_folderTotal = total;
    PostOverallProgress();
}

void ExportProgressPresenter::PostOverallProgress() {
    m_controller->postOverallProgressValue(
        OverallProgressPercent(m_overallDone, m_overallTotal, m_foldersBegun, m_folderTotal));
}

// A folder's labels are shown as it begins, not only with its first item: a
// run through empty folders steps no item, and the sheet still says where
// the run is.
void ExportProgressPresenter::SetCurrentLabel(const std::wstring& label) {
    m_currentLabel = label;
    PostCurrentFolder();
}

void ExportProgressPresenter::SetOverallLabel(const std::wstring& label) {
    m_overallLabel = label;
    m_controller->postOverallFoldersLabel(Shown(m_overallLabel));
}

void ExportProgressPresenter::PostCurrentFolder() {
    QString current = Shown(m_currentLabel) + QStringLiteral(" [ ") + Number(m_currentShown);
    if (m_countMode) current += QStringLiteral(" / ") + Number(m_currentTotal);
    current += QStringLiteral(" ]");
    m_controller->postCurrentProgressValue(ProgressPercent(m_currentDone, m_currentTotal));
    m_controller->postCurrentProgressLabel(current);
}

void ExportProgressPresenter::SetMessage(const std::wstring& message) {
    m_controller->postProgressMessage(Shown(message, true));
}

void ExportProgressPresenter::SetFilePath(const std::wstring& path) { m_controller->postFilePath(Shown(path)); }
