#pragma once
// The report sheet shown when an export ends: the outcome as an image and a
// title with the run's totals over all its archives beside it, the brief
// report (each archive's block, read from the top), where the converted data and the detailed report
// were saved, and buttons that show the output, open the detailed report and
// open the format's import guide. All its values come from the state
// dictionary as the export job left them. UI thread only.
#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

#include "BriefReport.h"

class QLabel;
class QPushButton;
class QPlainTextEdit;
class QWidget;
class Sheet;
class WorkflowStepCompletionHandlerDelegate;

// The status image and title of a run's ConversionStatus; false for a status
// outside 0 to 3.
bool ReportOutcomeForStatus(int status, QString& imageName, QString& title);

class ReportWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString reportTitle READ reportTitle WRITE setReportTitle)
    Q_PROPERTY(QColor reportTitleColor READ reportTitleColor WRITE setReportTitleColor)
    Q_PROPERTY(QString report READ report)
    Q_PROPERTY(QString footer1 READ footer1)
    Q_PROPERTY(QString footer2 READ footer2)

public:
    // The sheet belongs to mainWindow.
    explicit ReportWindowController(QWidget* mainWindow);

    void setWorkflowStepHandler(WorkflowStepCompletionHandlerDelegate* handler) { m_workflowStepHandler = handler; }
    Sheet* reportWindow() const { return m_reportWindow; }
    QLabel* reportStatusImage() const { return m_reportStatusImage; }

    QString reportTitle() const { return m_reportTitle; }
    void setReportTitle(const QString& title);
    QColor reportTitleColor() const { return m_reportTitleColor; }
    void setReportTitleColor(const QColor& color);
    // The brief report as the view shows it, converted whole (for reading
    // it as a string); reportText() is the report itself.
    QString report() const { return m_report.toString(); }
    const BriefReport& reportText() const { return m_report; }
    QString footer1() const { return m_footer1; }
    QString footer2() const { return m_footer2; }
    // The run's totals over all its archives, under the title.
    QString summary() const { return m_summary; }
    // The named image last shown ("Success.png" ...); empty before the first.
    QString reportImageName() const { return m_reportImageName; }

    // Fills the sheet from the state dictionary and shows it on window.
    void beginReport(QWidget* window);
    // Shows the output folder in the file manager.
    void locateOutput();
    // Opens the detailed report with its default application.
    void openLogReport();
    // Opens the import guide of the format the export wrote; nothing for a
    // format without one.
    void launchHelpGuide();
    // Ends the sheet and tells the workflow step handler.
    void clickOk();

    // Whether the report's whole text is in the sheet's view: a long one
    // goes in part by part after the sheet is up.
    bool reportViewFilled() const { return m_reportShown >= m_report.size(); }

private:
    // Puts the next part of the report's text into the view.
    void showMoreOfTheReport();

    Sheet* m_reportWindow;
    QLabel* m_reportStatusImage;
    QLabel* m_reportTitleLabel;
    QLabel* m_summaryLabel;
    QPlainTextEdit* m_reportView;
    QLabel* m_footer1Label;
    QLabel* m_footer2Label;
    QPushButton* m_importGuideButton;
    WorkflowStepCompletionHandlerDelegate* m_workflowStepHandler = nullptr;
    BriefReport m_report;
    QString m_reportTitle, m_footer1, m_footer2, m_reportImageName, m_summary;
    QColor m_reportTitleColor;
    // How much of m_report the view holds (in bytes of the report); the rest
    // goes in on later turns of the event loop, converted part by part.
    qsizetype m_reportShown = 0;
    QTimer m_reportFill;
};

// The import guide of the format behind a "TargetFormatKey" number, from the
// format rows; empty for a format without one.
QString ImportGuideForTargetFormatKey(int targetFormatKey);
