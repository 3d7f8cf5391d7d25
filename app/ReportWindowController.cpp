/*
 * Fills and runs the conversion report sheet: beginReport reads the outcome, totals, paths and
 * brief report from the state dictionary and opens the sheet, then a zero-interval timer appends
 * the rest of the report part by part through showMoreOfTheReport. The buttons act on the paths
 * and format kept in the state dictionary at click time. Ending by OK, Escape or the close box
 * reports the workflow step to the handler once.
 */
#include "ReportWindowController.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "AppDelegate.h"
#include "AppStateData.h"
#include "Images.h"
#include "MainWindowController.h"
#include "Sheet.h"
#include "WorkflowStepCompletionHandlerDelegate.h"
#include "Workspace.h"
#include "output/OutputFormats.h"

namespace {

// The status image label is fixed to this size, and each pixmap is asked for at the same size.
const QSize kStatusImageSize(64, 64);

// The report's text goes into its view in parts of about this many bytes,
// one per turn of the event loop: the brief report of a run through a
// hundred thousand folders holds tens of millions, which would
// keep the sheet from coming up for seconds and the window from answering.
const qsizetype kReportPart = 256 * 1024;

// Footers carry paths, so they wrap and can be selected to copy, but not edited.
QLabel* FooterLabel(const QString& name, QWidget* parent) {
    QLabel* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Not auto-default, so Return reaches only the OK button, which is set as the default.
QPushButton* SheetButton(const QString& text, const QString& name, QWidget* parent) {
    QPushButton* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Fills imageName and title for the four known status values and returns true; for any other value
// it leaves both untouched and returns false, so the caller keeps the image and title shown
// before.
bool ReportOutcomeForStatus(int status, QString& imageName, QString& title) {
    switch (status) {
        case 0:
            imageName = QStringLiteral("Success.png");
            title = QStringLiteral("Operation Completed Successfully.");
            return true;
        case 1:
            imageName = QStringLiteral("Cancel.png");
            title = QStringLiteral("Operation aborted. Data was Partially exported.");
            return true;
        case 2:
            imageName = QStringLiteral("FatalError.png");
            title = QStringLiteral("Operation failed.");
            return true;
        case 3:
            imageName = QStringLiteral("Error.png");
            title = QStringLiteral("Operation Completed but few emails skipped.");
            return true;
        default: return false;
    }
}

// Scans the output formats in order and returns the guide of the first whose export number maps to
// the key; an empty string when no format matches, which disables the guide button.
QString ImportGuideForTargetFormatKey(int targetFormatKey) {
    for (const KorvaneMIMEEngineCommon::OutputFormat& format : KorvaneMIMEEngineCommon::OutputFormats())
        if (TargetFormatKeyForIndex(format.exportNumber) == targetFormatKey)
            return QString::fromLatin1(format.importGuide);
    return QString();
}

// The sheet belongs to mainWindow and is built once; beginReport refills it for each run.
ReportWindowController::ReportWindowController(QWidget* mainWindow)
    : QObject(mainWindow), m_reportWindow(new Sheet(mainWindow)) {
    Sheet* sheet = m_reportWindow;
    sheet->setObjectName(QStringLiteral("reportWindow"));
    sheet->setWindowTitle(tr("Conversion Report"));
    sheet->resize(640, 520);
    // Escape and the close box mean OK: the step ends either way.
    sheet->setRejectHandler([this] { clickOk(); });

    m_reportStatusImage = new QLabel(sheet);
    m_reportStatusImage->setObjectName(QStringLiteral("reportStatusImage"));
    m_reportStatusImage->setFixedSize(kStatusImageSize);
    m_reportTitleLabel = new QLabel(sheet);
    m_reportTitleLabel->setObjectName(QStringLiteral("reportTitleLabel"));
    m_reportTitleLabel->setTextFormat(Qt::PlainText);
    m_reportTitleLabel->setWordWrap(true);
    QFont titleFont = m_reportTitleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    m_reportTitleLabel->setFont(titleFont);
    m_summaryLabel = new QLabel(sheet);
    m_summaryLabel->setObjectName(QStringLiteral("reportSummaryLabel"));
    m_summaryLabel->setTextFormat(Qt::PlainText);
    m_summaryLabel->setWordWrap(true);
    m_summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reportView = new QPlainTextEdit(sheet);
    m_reportView->setObjectName(QStringLiteral("reportTextView"));
    m_reportView->setReadOnly(true);
    m_reportView->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The report's rules and columns line up in a fixed-pitch font.
    m_reportView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Read-only: the parts added after the first need no undo record.
    m_reportView->document()->setUndoRedoEnabled(false);
    // With interval 0 the timer fires whenever the event loop has nothing else pending, so each
    // part goes in between the user's events.
    m_reportFill.setInterval(0);
    connect(&m_reportFill, &QTimer::timeout, this, &ReportWindowController::showMoreOfTheReport);
    m_footer1Label = FooterLabel(QStringLiteral("footer1Label"), sheet);
    m_footer2Label = FooterLabel(QStringLiteral("footer2Label"), sheet);

    QPushButton* locate = SheetButton(tr("Show Converted Data"), QStringLiteral("locateOutputButton"), sheet);
    QPushButton* log = SheetButton(tr("Open Detailed Report"), QStringLiteral("openLogReportButton"), sheet);
    m_importGuideButton = SheetButton(tr("Import Guide"), QStringLiteral("importGuideButton"), sheet);
    QPushButton* ok = SheetButton(tr("OK"), QStringLiteral("reportOkButton"), sheet);
    ok->setDefault(true);
    connect(locate, &QPushButton::clicked, this, &ReportWindowController::locateOutput);
    connect(log, &QPushButton::clicked, this, &ReportWindowController::openLogReport);
    connect(m_importGuideButton, &QPushButton::clicked, this, &ReportWindowController::launchHelpGuide);
    connect(ok, &QPushButton::clicked, this, &ReportWindowController::clickOk);

    QVBoxLayout* layout = new QVBoxLayout(sheet);
    QHBoxLayout* header = new QHBoxLayout();
    header->addWidget(m_reportStatusImage);
    header->addSpacing(8);
    QVBoxLayout* titles = new QVBoxLayout();
    titles->addWidget(m_reportTitleLabel);
    titles->addWidget(m_summaryLabel);
    header->addLayout(titles, 1);
    layout->addLayout(header);
    layout->addWidget(m_reportView, 1);
    layout->addWidget(m_footer1Label);
    layout->addWidget(m_footer2Label);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addWidget(locate);
    buttons->addWidget(log);
    buttons->addWidget(m_importGuideButton);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

void ReportWindowController::setReportTitle(const QString& title) {
    m_reportTitle = title;
    m_reportTitleLabel->setText(title);
}

// An invalid colour clears the style sheet, leaving the label in the palette's own text colour.
void ReportWindowController::setReportTitleColor(const QColor& color) {
    m_reportTitleColor = color;
    m_reportTitleLabel->setStyleSheet(color.isValid() ? QStringLiteral("color: %1;").arg(color.name()) : QString());
}

// Returns without showing anything when there is no state dictionary. Everything shown is read
// afresh here, so a sheet reused for a later run holds nothing of the earlier one.
void ReportWindowController::beginReport(QWidget*) {
    AppStateData* state = AppStateData::getSingleton();
    if (!state) return;
    // The report of this run replaces the previous one, and setPlainText below drops any of its
    // text still in the view.
    m_report = BriefReportFromValue(state->value(AppStateKey::BriefReportPath));
    // Only the first part goes in now; the rest follows from the timer, starting at m_reportShown.
    m_reportShown = m_report.partEnd(0, kReportPart);
    m_reportView->setPlainText(m_report.mid(0, m_reportShown));
    // The outcome of the whole run is the title and the totals beside it;
    // the text below holds one block per archive, each ending with that
    // archive's own outcome, and is read from its first archive down.
    m_reportView->moveCursor(QTextCursor::Start);
    m_reportView->ensureCursorVisible();
    // A report short enough to fit in one part leaves the timer stopped; a fill still running from
    // an earlier report is stopped too.
    if (reportViewFilled())
        m_reportFill.stop();
    else
        m_reportFill.start();
    m_summary = state->value(AppStateKey::ExportSummary).toString();
    m_summaryLabel->setText(m_summary);
    m_footer1 =
        tr("Converted Data is saved at following path:\n%1").arg(state->value(AppStateKey::ExportPath).toString());
    m_footer1Label->setText(m_footer1);
    // A report the disk could not take whole is not claimed as saved: the
    // footer says what velquist says of it.
    const QString incomplete = state->value(AppStateKey::LogReportIncomplete).toString();
    // When the notice is set, it takes the place of the saved-at line rather than following it.
    m_footer2 = incomplete.isEmpty() ? tr("A detailed Log Report is saved at following path:\n%1")
                                           .arg(state->value(AppStateKey::LogReportPath).toString())
                                     : incomplete;
    m_footer2Label->setText(m_footer2);
    QString imageName, title;
    // An unknown status keeps the image and title of the earlier report, or none on the first.
    if (ReportOutcomeForStatus(state->value(AppStateKey::ExportResult).toInt(), imageName, title)) {
        m_reportImageName = imageName;
        m_reportStatusImage->setPixmap(ImageNamed(imageName, kStatusImageSize));
        setReportTitle(title);
    }
    // Disabled when the chosen format has no guide, so launchHelpGuide only opens a guide that
    // exists.
    m_importGuideButton->setEnabled(
        !ImportGuideForTargetFormatKey(state->value(AppStateKey::TargetFormatKey).toInt()).isEmpty());
    // open(), unlike the progress sheet's show(), makes this sheet window-modal.
    m_reportWindow->open();
}

// Each timer tick adds one part; a tick arriving after the whole report is in only stops the
// timer.
void ReportWindowController::showMoreOfTheReport() {
    if (reportViewFilled()) {
        m_reportFill.stop();
        return;
    }
    // The part ends where partEnd says, about kReportPart bytes past what is already shown.
    const qsizetype end = m_report.partEnd(m_reportShown, kReportPart);
    // At the end of the document, not at the view's cursor, which stays at
    // the top where the reader is.
    QTextCursor cursor(m_reportView->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_report.mid(m_reportShown, end - m_reportShown));
    // Kept in step with the text inserted, so the next tick starts exactly where this one stopped.
    m_reportShown = end;
    if (reportViewFilled()) m_reportFill.stop();
}

// Reads the path at click time, so it follows whatever ExportPath holds now.
void ReportWindowController::locateOutput() {
    AppStateData* state = AppStateData::getSingleton();
    if (!state) return;
    const QString path = state->value(AppStateKey::ExportPath).toString();
    ShowInFileManagerOrSayWhere(path);
}

void ReportWindowController::openLogReport() {
    AppStateData* state = AppStateData::getSingleton();
    if (state) OpenFileOrSayWhere(state->value(AppStateKey::LogReportPath).toString());
}

// The guide is looked up again from TargetFormatKey as it is now, not as it was when the sheet
// opened.
void ReportWindowController::launchHelpGuide() {
    AppStateData* state = AppStateData::getSingleton();
    if (!state) return;
    const QString guide = ImportGuideForTargetFormatKey(state->value(AppStateKey::TargetFormatKey).toInt());
    if (!guide.isEmpty()) OpenBundleResource(guide);
}

// Shared by the OK button and the sheet's reject handler (Escape, close box).
void ReportWindowController::clickOk() {
    // When the sheet is not up, nothing happens, so a second OK or Escape reports the step only
    // once.
    if (!m_reportWindow->isVisible()) return;
    // Stops appending parts to a view that is going away.
    m_reportFill.stop();
    m_reportWindow->done(0);
    if (m_workflowStepHandler) m_workflowStepHandler->workflowStepCompleted(this);
}
