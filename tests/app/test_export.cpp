// The export job through the main window: a whole run of the sample archive
// in every output format (progress to the end, the report, the output read
// back by independent readers, the format's guide), Cancel in the middle of a
// run, an output folder that cannot be made, the progress labels and bars,
// and the order of the stores.
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

#include <sys/resource.h>

#include "AppDelegate.h"
#include "AppStateData.h"
#include "FeedbackViewController.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "ProgressViewController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "StoreContentViewController.h"
#include "UserDefaults.h"
#include "app_test_support.h"

using namespace app_test;

namespace {

// What the report shows for each run status.
QPair<QString, QString> ExpectedOutcome(int status) {
    switch (status) {
        case 0: return {"Success.png", "Operation Completed Successfully."};
        case 1: return {"Cancel.png", "Operation aborted. Data was Partially exported."};
        case 2: return {"FatalError.png", "Operation failed."};
        case 3: return {"Error.png", "Operation Completed but few emails skipped."};
        default: return {};
    }
}

// Reads converted output with the project's independent checker (Python's
// email, mailbox, vobject and icalendar).
QJsonObject CheckConverted(const QString& convertedData) {
    QProcess checker;
    checker.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(VELQUIST_SOURCE_DIR "/tests/output/check_converted.py"), convertedData});
    if (!checker.waitForFinished(120000) || checker.exitCode() != 0) {
        qWarning() << checker.readAllStandardError();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(checker.readAllStandardOutput()).object();
}

QByteArray Messages(int count, const QString& prefix) {
    QJsonArray messages;
    for (int i = 0; i < count; ++i) {
        QJsonObject message;
        message["folder"] = "Local/com.microsoft.__Messages/Inbox";
        message["file"] = QString::asprintf("message_%05d.xml", i);
        message["subject"] = QStringLiteral("%1 %2").arg(prefix).arg(i);
        message["message_id"] = QStringLiteral("%1.%2@example.com").arg(prefix).arg(i);
        message["sent"] = "2021-03-04T05:06:07";
        message["from"] = QJsonObject{{"name", "Ana"}, {"address", "ana@example.com"}};
        message["to"] = QJsonArray{QJsonObject{{"name", "Bo"}, {"address", "bo@example.com"}}};
        message["plain"] = QStringLiteral("Line one of %1\nFrom the start of a line\n").arg(i).repeated(40);
        messages.append(message);
    }
    return QJsonDocument(QJsonObject{{"messages", messages}}).toJson(QJsonDocument::Compact);
}

// The "Processing Content From: ..." lines of a brief report, in order.
QStringList ProcessedStores(const QString& brief) {
    QStringList stores;
    const QRegularExpression line(QStringLiteral("Processing Content From: ([^\\r\\n]*)"));
    for (QRegularExpressionMatchIterator it = line.globalMatch(brief); it.hasNext();) stores << it.next().captured(1);
    return stores;
}

class OpenedWindow {
public:
    explicit OpenedWindow(const QStringList& archives) : window(ShowMainWindow()) {
        if (!window) return;
        window->storeContentViewController()->loadStore(FileUrls(archives));
        loaded = WaitForLoading(window->storeContentViewController());
    }
    std::unique_ptr<MainWindow> window;
    bool loaded = false;
};

QVariant State(const char* key) { return AppStateData::getSingleton()->value(key); }

// The archive name made from description in scratch, loaded into a window
// (opened) and exported as EML into out, until its report window shows: the
// run's result and summary checked. A failed check records itself; callers
// look at QTest::currentTestFailed().
void ExportShowingTheReport(const QString& scratch, const QString& name, const QByteArray& description,
                            const QString& out, int result, const QString& summary,
                            std::unique_ptr<OpenedWindow>& opened) {
    const QString archive = MakeTestArchive(scratch, name, description);
    QVERIFY(!archive.isEmpty());
    opened.reset(new OpenedWindow({archive}));
    QVERIFY(opened->window && opened->loaded);
    QVERIFY(ExportThroughTheWindow(*opened->window, 2, out));
    QCOMPARE(State(AppStateKey::ExportResult).toInt(), result);
    ReportWindowController* report = opened->window->reportWindowController();
    QTRY_VERIFY(report->reportWindow()->isVisible());
    QCOMPARE(report->summary(), summary);
}

const QString kStoreRule(70, QChar(0x25A0));

// The closing lines of a report text: from its last rule of U+25A0 on.
QString ClosingLines(const QString& report) {
    const int rule = report.lastIndexOf(kStoreRule);
    return rule < 0 ? QString() : report.mid(rule);
}

// While it lives, no file of this process grows past `bytes`, and a write
// that would is refused (ENOSPC's stand-in) instead of ending the process:
// a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_action = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        const struct rlimit limit = {bytes, m_saved.rlim_max};
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_action);
    }
    bool set() const { return m_set; }

private:
    struct rlimit m_saved;
    void (*m_action)(int);
    bool m_set = false;
};

}  // namespace

class ExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
        // No feedback form after the reports of these tests.
        UserDefaults::standard().setObject(FeedbackSentDate(), QLatin1String(kLastFeedbackDateKey));
    }

    // Nothing a test asks to open reaches the desktop.
    void init() {
        ForgetOfferedImportGuides();
        m_workspace = InstallWorkspaceRecorder();
    }

    void cleanup() { Workspace::setShared(nullptr); }

    // The engine's calls become the sheet's labels and bars, on the UI thread.
    void presenterBuildsTheLabelsAndBars() {
        QWidget window;
        ProgressViewController controller(&window);
        CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
        ExportProgressPresenter presenter(&controller, flag, true);
        presenter.SetOverallTotal(0);
        presenter.SetCurrentTotal(0);
        presenter.SetCurrentLabel(L"Folder: Drafts");
        presenter.SetOverallLabel(L"Overall: Folders [ 1 / 2 ]");
        QCOMPARE(controller.currentProgressLabel(), QString());  // nothing is set from here directly
        presenter.Step(1);
        QCoreApplication::processEvents();
        QCOMPARE(controller.currentProgressLabel(), QStringLiteral("Folder: Drafts [ 1 / 0 ]"));
        QCOMPARE(controller.currentProgressValue(), 0.0);
        QCOMPARE(controller.overallProgressValue(), 0.0);
        QCOMPARE(controller.overallFoldersLabel(), QStringLiteral("Overall: Folders [ 1 / 2 ]"));
        QCOMPARE(controller.overallItemsLabel(), QStringLiteral("Overall: Items [ 1 / 0 ]"));

        presenter.SetOverallTotal(240);
        presenter.SetCurrentTotal(120);
        presenter.SetCurrentLabel(L"Folder: Inbox");
        for (int i = 0; i < 7; ++i) presenter.Step(1);
        presenter.SetMessage(L"Subject: Grüße");
        presenter.SetFilePath(L"/archives/a.olm");
        QCOMPARE(controller.progressMessage(), QString());  // nothing is set from here directly
        // Paced: shown within a few tens of milliseconds of the last showing.
        QTRY_COMPARE(controller.currentProgressLabel(), QStringLiteral("Folder: Inbox [ 7 / 120 ]"));
        QCOMPARE(controller.currentProgressValue(), 700.0 / 120.0);
        QCOMPARE(controller.overallItemsLabel(), QStringLiteral("Overall: Items [ 7 / 240 ]"));
        QCOMPARE(controller.overallProgressValue(), 700.0 / 240.0);
        QCOMPARE(controller.progressMessage(), QStringLiteral("Subject: Grüße"));
        QCOMPARE(controller.filePath(), QStringLiteral("/archives/a.olm"));

        ExportProgressPresenter counting(&controller, flag, false);
        counting.SetCurrentTotal(2);
        counting.SetCurrentLabel(L"Folder: Sent");
        counting.Step(5);
        QTRY_COMPARE(controller.currentProgressLabel(), QStringLiteral("Folder: Sent [ 1 ]"));
        QCOMPARE(controller.currentProgressValue(), 100.0);
        QCOMPARE(controller.progressWindowDetailed()
                     ->findChild<QProgressBar*>(QStringLiteral("currentProgressBar"))
                     ->value(),
                 1000);

        QVERIFY(!presenter.IsCancelled());
        presenter.Cancel();
        QVERIFY(flag->load());
        QVERIFY(counting.IsCancelled());
    }

    // Folder names, summaries and paths from the archive: a right-to-left
    // override would turn the counts after a name around, a line separator
    // break the label.
    void presenterShowsArchiveTextEscaped() {
        QWidget window;
        ProgressViewController controller(&window);
        CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
        ExportProgressPresenter presenter(&controller, flag, true);
        presenter.SetOverallTotal(3);
        presenter.SetCurrentTotal(3);
        presenter.SetCurrentLabel(L"Folder: Red\x1B[31m\u202Eoxt\u2028");
        presenter.SetOverallLabel(L"Overall: Folders [ 1 / 1 ]");
        presenter.SetMessage(L"From : Eve\u2066\r\nSubject : bell\x07\u2029forged");
        presenter.SetFilePath(L"/archives/\u202Etxt\u2028.olm");
        presenter.Step(1);
        QCoreApplication::processEvents();
        QCOMPARE(controller.currentProgressLabel(), QStringLiteral("Folder: Red\\x1B[31m\\u202Eoxt\\u2028 [ 1 / 3 ]"));
        QCOMPARE(controller.progressMessage(), QStringLiteral("From : Eve\\u2066\r\nSubject : bell\\x07\\u2029forged"));
        QCOMPARE(controller.filePath(), QStringLiteral("/archives/\\u202Etxt\\u2028.olm"));
    }

    void wholeRunOfTheSampleInEveryFormat_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("guide");
        QTest::newRow("Apple Mail") << 0 << "Apple Import Guide.pdf";
        QTest::newRow("Entourage") << 1 << "Outlook Import Guide.pdf";
        QTest::newRow("EML") << 2 << "Thunderbird Import Guide EML.pdf";
        QTest::newRow("MBOX") << 3 << QString();
    }

    void wholeRunOfTheSampleInEveryFormat() {
        REQUIRE_SAMPLE_ARCHIVE_QT();
        QFETCH(int, format);
        QFETCH(QString, guide);
        std::shared_ptr<WorkspaceRecorder> workspace = m_workspace;
        AlertRecorder alerts;
        OpenedWindow opened({SamplePath()});
        QVERIFY(opened.window && opened.loaded);
        MainWindow& window = *opened.window;
        ProgressViewController* progress = window.progressViewController();
        QSignalSpy sheetPaths(progress, &ProgressViewController::filePathChanged);
        QTemporaryDir out;

        QVERIFY(ExportThroughTheWindow(window, format, out.path()));
        QVERIFY(alerts.alerts.empty());
        // The sheet showed the archive being converted and went away.
        QVERIFY(sheetPaths.contains(QVariantList{SamplePath()}));
        QVERIFY(!progress->progressWindowDetailed()->isVisible());
        QCOMPARE(progress->overallProgressValue(), 100.0);
        QCOMPARE(
            progress->progressWindowDetailed()->findChild<QProgressBar*>(QStringLiteral("overallProgressBar"))->value(),
            1000);
        QVERIFY(progress->overallFoldersLabel().startsWith(QStringLiteral("Overall: Folders [ ")));

        const QString convertedData = QDir(out.path()).filePath(QStringLiteral("Converted Data"));
        const QString reportPath = QDir(convertedData).filePath(QStringLiteral("Detailed Conversion Report.txt"));
        QCOMPARE(State(AppStateKey::ExportPath).toString(), convertedData);
        QCOMPARE(State(AppStateKey::LogReportPath).toString(), reportPath);
        QVERIFY(QFile::exists(reportPath));
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 0);
        const QString brief = State(AppStateKey::BriefReportPath).toString();
        QVERIFY(brief.contains(QStringLiteral("Operation completed successfully.")));

        ReportWindowController* report = window.reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportImageName(), QStringLiteral("Success.png"));
        QVERIFY(!report->reportStatusImage()->pixmap().isNull());
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation Completed Successfully."));
        QCOMPARE(report->footer1(), QStringLiteral("Converted Data is saved at following path:\n") + convertedData);
        QCOMPARE(report->footer2(), QStringLiteral("A detailed Log Report is saved at following path:\n") + reportPath);
        QCOMPARE(report->report(), brief);

        // The guide of the format opened by itself, once.
        const QString guides = BundleResourcePath() + QLatin1Char('/');
        QCOMPARE(workspace->files, guide.isEmpty() ? QStringList() : QStringList{guides + guide});
        QVERIFY(guide.isEmpty() || QFile::exists(guides + guide));
        // The report's buttons: the guide, the output folder, the report.
        QPushButton* guideButton = report->reportWindow()->findChild<QPushButton*>(QStringLiteral("importGuideButton"));
        QCOMPARE(guideButton->isEnabled(), !guide.isEmpty());
        workspace->files.clear();
        report->launchHelpGuide();
        report->reportWindow()->findChild<QPushButton*>(QStringLiteral("locateOutputButton"))->click();
        report->reportWindow()->findChild<QPushButton*>(QStringLiteral("openLogReportButton"))->click();
        QStringList expected = {convertedData, reportPath};
        if (!guide.isEmpty()) expected.prepend(guides + guide);
        QCOMPARE(workspace->files, expected);

        // The output reads back whole.
        if (format == 1) {
            const QDir package(
                QDir(convertedData).filePath(QStringLiteral("outlook_example.olm/Converted Entourage Archive.rge")));
            QVERIFY(QFile::exists(package.filePath(QStringLiteral("Archive.xml"))));
            QVERIFY(package.exists(QStringLiteral("Mail")));
        } else {
            const QJsonObject checked = CheckConverted(convertedData);
            QVERIFY(checked.value("report").toBool());
            const QJsonObject store = checked.value("stores").toObject().value("outlook_example.olm").toObject();
            QCOMPARE(store.value("messages").toInt(), 7);
            QCOMPARE(store.value("contacts").toInt(), 5);
            QVERIFY(store.value("events").toInt() >= 8);
            QCOMPARE(store.value("errors").toArray(), QJsonArray());
        }

        report->reportWindow()->findChild<QPushButton*>(QStringLiteral("reportOkButton"))->click();
        QVERIFY(!report->reportWindow()->isVisible());
        QVERIFY(!window.feedbackViewController()->feedbackWindow()->isVisible());
    }

    // A second export of a format in the same launch opens its guide no
    // more. Where the desktop cannot open it, an alert names it, once.
    void theGuideOpensOncePerLaunch() {
        REQUIRE_SAMPLE_ARCHIVE_QT();
        std::shared_ptr<WorkspaceRecorder> workspace = m_workspace;
        workspace->opens = false;
        AlertRecorder alerts;
        OpenedWindow opened({SamplePath()});
        QVERIFY(opened.window && opened.loaded);
        QTemporaryDir out;
        for (int run = 0; run < 2; ++run) {
            QVERIFY(ExportThroughTheWindow(*opened.window, 0, out.path()));
            QTRY_VERIFY(opened.window->reportWindowController()->reportWindow()->isVisible());
            opened.window->reportWindowController()->clickOk();
        }
        const QString guide = BundleResourcePath() + QStringLiteral("/Apple Import Guide.pdf");
        QCOMPARE(workspace->files, QStringList{guide});
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("The file could not be opened."));
        QVERIFY(alerts.alerts[0].informativeText.endsWith(guide));
        // The second run went to a folder of its own.
        QCOMPARE(State(AppStateKey::ExportPath).toString(),
                 QDir(out.path()).filePath(QStringLiteral("Converted Data (1)")));
    }

    // The report's guide button opens the guide of the format the export
    // wrote: Apple Mail's for Apple Mail mailboxes, Outlook's for the
    // Entourage package, Thunderbird's for EML files, none for MBOX.
    void reportGuideButtonFollowsTheFormat_data() {
        QTest::addColumn<int>("formatIndex");
        QTest::addColumn<QString>("guide");
        QTest::newRow("Apple Mail") << 0 << "Apple Import Guide.pdf";
        QTest::newRow("Entourage") << 1 << "Outlook Import Guide.pdf";
        QTest::newRow("EML") << 2 << "Thunderbird Import Guide EML.pdf";
        QTest::newRow("MBOX") << 3 << QString();
        QTest::newRow("other") << 9 << QString();
    }

    void reportGuideButtonFollowsTheFormat() {
        QFETCH(int, formatIndex);
        QFETCH(QString, guide);
        std::shared_ptr<WorkspaceRecorder> workspace = m_workspace;
        MainWindow window;
        AppStateData::getSingleton()->setValue(AppStateKey::TargetFormatKey, TargetFormatKeyForIndex(formatIndex));
        window.reportWindowController()->launchHelpGuide();
        QCOMPARE(workspace->files,
                 guide.isEmpty() ? QStringList() : QStringList{BundleResourcePath() + QLatin1Char('/') + guide});
    }

    // The report's image and title follow the status; a status outside the
    // table keeps those of the report before, with the new texts.
    void reportShowsTheOutcomeOfEveryStatus() {
        MainWindow window;
        ReportWindowController* report = window.reportWindowController();
        AppStateData* state = AppStateData::getSingleton();
        for (int status : {0, 1, 2, 3, 7}) {
            state->setValue(AppStateKey::ExportResult, status);
            state->setValue(AppStateKey::BriefReportPath, QStringLiteral("brief %1").arg(status));
            state->setValue(AppStateKey::ExportPath, QStringLiteral("/out/%1").arg(status));
            report->beginReport(&window);
            const QPair<QString, QString> expected = ExpectedOutcome(status == 7 ? 3 : status);
            QCOMPARE(report->reportImageName(), expected.first);
            QCOMPARE(report->reportTitle(), expected.second);
            QCOMPARE(report->report(), QStringLiteral("brief %1").arg(status));
            QCOMPARE(report->footer1(),
                     QStringLiteral("Converted Data is saved at following path:\n/out/%1").arg(status));
            report->clickOk();
        }
        state->resetData();
        report->beginReport(&window);  // nothing stored reads as success
        QCOMPARE(report->reportImageName(), QStringLiteral("Success.png"));
        report->clickOk();
    }

    // Cancel in the middle of a folder: the run reports cancellation, and
    // the mailbox written so far holds exactly the messages the report counts,
    // each one whole.
    void cancelInTheMiddleLeavesWellFormedOutput() {
        QTemporaryDir scratch;
        const QString archive = MakeTestArchive(scratch.path(), QStringLiteral("many.olm"), Messages(3000, "Mass"));
        QVERIFY(!archive.isEmpty());
        OpenedWindow opened({archive});
        QVERIFY(opened.window && opened.loaded);
        ProgressViewController* progress = opened.window->progressViewController();
        // Once items are converted: the bar moves as the first folder begins.
        QObject::connect(progress, &ProgressViewController::overallItemsLabelChanged, progress, [progress] {
            if (progress->cancelButton()->isEnabled() && progress->progressWindowDetailed()->isVisible())
                progress->cancelButton()->click();
        });
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*opened.window, 3, out.path()));
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 1);
        ReportWindowController* report = opened.window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportImageName(), QStringLiteral("Cancel.png"));
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation aborted. Data was Partially exported."));
        QVERIFY(report->report().contains(QStringLiteral("Operation canceled by user.")));

        const QRegularExpression processed(QStringLiteral("Processed Item Count: (\\d+)"));
        const QRegularExpressionMatch count = processed.match(report->report());
        QVERIFY(count.hasMatch());
        const int written = count.captured(1).toInt();
        QVERIFY2(written > 0 && written < 3000, qPrintable(QString::number(written)));
        const QJsonObject store = CheckConverted(State(AppStateKey::ExportPath).toString())
                                      .value("stores")
                                      .toObject()
                                      .value("many.olm")
                                      .toObject();
        QCOMPARE(store.value("messages").toInt(), written);
        QCOMPARE(store.value("errors").toArray(), QJsonArray());
        report->clickOk();
    }

    // "Converted Data" cannot be made: the alert with the folder's path, and
    // nothing else: no sheet, no report, no state changed.
    void outputFolderThatCannotBeMadeOnlyAlerts() {
        QTemporaryDir scratch;
        const QString archive = MakeTestArchive(scratch.path(), QStringLiteral("one.olm"), Messages(2, "One"));
        QVERIFY(!archive.isEmpty());
        OpenedWindow opened({archive});
        QVERIFY(opened.window && opened.loaded);
        MainWindowController* controller = opened.window->mainWindowController();
        ProgressViewController* progress = opened.window->progressViewController();
        AlertRecorder alerts;
        controller->startExport();
        QVERIFY(controller->savePanel());
        controller->savePanel()->reject();
        QTRY_VERIFY(!controller->savePanel());

        QFile blocker(scratch.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString chosen = blocker.fileName() + QStringLiteral("/deeper");
        AppStateData::getSingleton()->setValue(AppStateKey::ExportResult, 42);
        AppStateData::getSingleton()->setValue(AppStateKey::LogReportPath, QStringLiteral("earlier"));
        QSignalSpy sheet(progress, &ProgressViewController::filePathChanged);
        QSignalSpy finished(progress, &ProgressViewController::exportFinished);
        controller->savePanelDidEnd(1, chosen);
        QVERIFY(finished.wait(30000));
        QTRY_COMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("An error occurred."));
        QCOMPARE(alerts.alerts[0].informativeText,
                 QStringLiteral("Failed to save converted data at following path:\n\n") + chosen +
                     QStringLiteral("/Converted Data\n\nThis may happen if you do not have permission to save in this "
                                    "location."));
        QCOMPARE(sheet.count(), 0);
        QVERIFY(!progress->progressWindowDetailed()->isVisible());
        QTest::qWait(50);
        QVERIFY(!opened.window->reportWindowController()->reportWindow()->isVisible());
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 42);
        QCOMPARE(State(AppStateKey::LogReportPath).toString(), QStringLiteral("earlier"));
    }

    // Three archives, one with an item that cannot be read: the title tells
    // the run's outcome, the totals over all three stand beside it, and the
    // text below starts at the first archive's block.
    void severalArchivesReportTheRunFirst() {
        QTemporaryDir scratch;
        QJsonObject broken = QJsonDocument::fromJson(Messages(2, "Beta")).object();
        QJsonArray messages = broken["messages"].toArray();
        // A damaged attachment: the message counts as failed.
        messages.append(QJsonObject{
            {"folder", "Local/com.microsoft.__Messages/Inbox"},
            {"file", "message_99999.xml"},
            {"subject", "Damaged"},
            {"plain", "text"},
            {"attachments", QJsonArray{QJsonObject{{"name", "a.txt"}, {"data", "hello world"}, {"bad_crc", true}}}}});
        broken["messages"] = messages;
        const QStringList archives = {
            MakeTestArchive(scratch.path(), QStringLiteral("alpha.olm"), Messages(3, "Alpha")),
            MakeTestArchive(scratch.path(), QStringLiteral("beta.olm"), QJsonDocument(broken).toJson()),
            MakeTestArchive(scratch.path(), QStringLiteral("gamma.olm"), Messages(4, "Gamma"))};
        for (const QString& archive : archives) QVERIFY(!archive.isEmpty());
        OpenedWindow opened(archives);
        QVERIFY(opened.window && opened.loaded);
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*opened.window, 3, out.path()));
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 3);
        ReportWindowController* report = opened.window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation Completed but few emails skipped."));
        QCOMPARE(report->summary(), QStringLiteral("3 archives, 9 items converted, 1 failed."));
        QLabel* summary = report->reportWindow()->findChild<QLabel*>(QStringLiteral("reportSummaryLabel"));
        QVERIFY(summary && summary->isVisible());
        QCOMPARE(summary->text(), report->summary());
        // The last archive alone succeeded; its block is not what shows first.
        QVERIFY(report->report().trimmed().contains(QStringLiteral("Total number of items processed:4")));
        // The text ends with the whole run's outcome and the same totals as
        // the summary beside the title, as velquist's brief report does.
        const QString closing = ClosingLines(report->report());
        QVERIFY2(closing.startsWith(kStoreRule + QStringLiteral("\r\nThe whole run, 3 archives:\r\nOperation completed "
                                                                "with errors. Please look for ERROR in export log "
                                                                "emitted above.\r\n\r\nTotal number of items "
                                                                "processed:9\r\nTotal number of items failed:1 (")),
                 qPrintable(closing));
        QPlainTextEdit* text = report->reportWindow()->findChild<QPlainTextEdit*>(QStringLiteral("reportTextView"));
        QCOMPARE(text->verticalScrollBar()->value(), 0);
        QCOMPARE(text->textCursor().position(), 0);
        report->clickOk();
    }

    // A copy that stopped part-way: its central directory and what followed
    // the cut are gone. The window says the run lost items, shows the line
    // that says where the archive ends, and counts the loss.
    void cutArchiveIsSaidInTheWindow() {
        QTemporaryDir scratch;
        QJsonObject cut = QJsonDocument::fromJson(Messages(6, "Cut")).object();
        cut["cut"] = "central_directory";
        const QString archive = MakeTestArchive(scratch.path(), QStringLiteral("cut.olm"), QJsonDocument(cut).toJson());
        QVERIFY(!archive.isEmpty());
        OpenedWindow opened({archive});
        QVERIFY(opened.window && opened.loaded);
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*opened.window, 2, out.path()));
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 3);
        ReportWindowController* report = opened.window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation Completed but few emails skipped."));
        QCOMPARE(report->summary(), QStringLiteral("1 archive, 6 items converted, 1 failed."));
        const QRegularExpression line(
            QStringLiteral("\r\nERROR : The archive \"[^\"]*cut\\.olm\" is cut short: it "
                           "ends at byte \\d+, after the entry \"[^\"]+\", and "
                           "whatever followed that entry is lost\\."));
        QVERIFY2(line.match(report->report()).hasMatch(), qPrintable(report->report()));
        report->clickOk();
    }

    // An archive a Mac zipped again after Finder showed it (every name
    // decomposed, Finder's files in every folder, a readme among the
    // messages) converts every item through the window, a success, its
    // attachment found; with an encrypted contacts document beside, that
    // document's folder stays and counts its item as failed, and the window
    // shows the line that says why.
    void finderFilesFailNothingAndAnEncryptedDocumentFailsInItsFolder() {
        const QByteArray items = R"("finder_shown": true,
            "messages": [{"folder": "Local/com.microsoft.__Messages/Entw\u00fcrfe", "file": "message_00000.xml",
              "subject": "Bericht", "plain": "siehe Anhang", "attachments": [{"name": "Bericht.txt", "data": "Inhalt"}]}],
            "contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [{"OPFContactCopyDisplayName": "Ann"}]}],
            "entries": [{"name": "Local/com.microsoft.__Messages/Entw\u00fcrfe/readme.txt", "data": "read me"})";
        const QByteArray encrypted = R"(, {"name": "Local/Address Book/Colleagues.xml", "encrypted": "aes",
            "data": "<contacts elementCount='2'><contact/><contact/></contacts>"})";
        const struct {
            const char* name;
            QByteArray description;
            int result;
            QString summary;
        } cases[] = {
            {"shown.olm", "{" + items + "]}", 0, QStringLiteral("1 archive, 2 items converted.")},
            {"encrypted.olm", "{" + items + encrypted + "]}", 3,
             QStringLiteral("1 archive, 2 items converted, 1 failed.")},
        };
        for (const auto& c : cases) {
            QTemporaryDir scratch;
            QTemporaryDir out;
            std::unique_ptr<OpenedWindow> opened;
            ExportShowingTheReport(scratch.path(), QString::fromLatin1(c.name), c.description, out.path(), c.result,
                                   c.summary, opened);
            if (QTest::currentTestFailed()) return;
            ReportWindowController* report = opened->window->reportWindowController();
            const QString line = QStringLiteral(
                "ERROR : The item's document \"Local/Address Book/Colleagues.xml\" is encrypted: encrypted entries "
                "cannot be read: its items were not converted.\r\n");
            QCOMPARE(report->report().count(line), c.result == 0 ? 0 : 1);
            QCOMPARE(report->report().count(QStringLiteral("\r\nFailed/Skipped Item Count: 1\r\n")),
                     c.result == 0 ? 0 : 1);
            const QJsonObject checked = CheckConverted(QDir(out.path()).filePath(QStringLiteral("Converted Data")));
            const QJsonObject store = checked.value("stores").toObject().value(QString::fromLatin1(c.name)).toObject();
            QCOMPARE(store.value("messages").toInt(), 1);
            QCOMPARE(store.value("attachments").toArray(), QJsonArray{QStringLiteral("Bericht.txt")});
            QCOMPARE(store.value("contacts").toInt(), 1);
            QCOMPARE(store.value("errors").toArray(), QJsonArray());
            report->clickOk();
        }
    }

    // Damage that loses nothing: after the last entry (its locator's
    // signature changed, zeros padding the copy), a message's local header
    // whose signature or extra field length one byte damaged (its central
    // record whole), the last entry's signature with zeros after the archive.
    // The window shows a run that succeeded, as velquist exits 0. A streamed
    // copy cut before its directory whose attachment holds a ZIP file after
    // zero bytes gives both its messages, nothing from inside the
    // attachment, and only the cut's loss.
    void damageThatLosesNothingShowsASuccess() {
        const auto header = [](int index, int at, int to) {
            return QJsonArray{QJsonObject{{"local_entry", index}, {"at", at}, {"to", to}}};
        };
        QJsonObject padded = QJsonDocument::fromJson(Messages(6, "Padded")).object();
        padded["change_end_records"] = QJsonArray{QJsonObject{{"record", "zip64_locator"}, {"at", 3}, {"to", 8}}};
        padded["after_archive"] = QJsonObject{{"fill", QJsonArray{0, 102400}}};
        QJsonObject signature = QJsonDocument::fromJson(Messages(6, "Signature")).object();
        signature["change_bytes"] = header(2, 1, 0x4A);
        QJsonObject extraLength = QJsonDocument::fromJson(Messages(6, "Extra")).object();
        extraLength["change_bytes"] = header(2, 28, 21);
        QJsonObject lastSignature = QJsonDocument::fromJson(Messages(6, "Last")).object();
        lastSignature["change_bytes"] = header(-2, 0, 0x51);
        lastSignature["after_archive"] = QJsonObject{{"fill", QJsonArray{0, 102400}}};
        QJsonObject inside = QJsonDocument::fromJson(Messages(2, "Inside")).object();
        QJsonArray messages = inside["messages"].toArray();
        QJsonObject first = messages[0].toObject();
        first["attachments"] =
            QJsonArray{QJsonObject{{"name", "backup.img"},
                                   {"before_hex", "000000000000000000000000"},
                                   {"archive", QJsonDocument::fromJson(Messages(1, "PHANTOM")).object()}}};
        messages[0] = first;
        inside["messages"] = messages;
        inside["cut"] = "central_directory";
        inside["data_descriptors"] = true;
        const struct {
            const char* name;
            QJsonObject description;
            int result;
            QString summary;
        } cases[] = {
            {"padded.olm", padded, 0, QStringLiteral("1 archive, 6 items converted.")},
            {"signature.olm", signature, 0, QStringLiteral("1 archive, 6 items converted.")},
            {"extra.olm", extraLength, 0, QStringLiteral("1 archive, 6 items converted.")},
            {"last.olm", lastSignature, 0, QStringLiteral("1 archive, 6 items converted.")},
            {"inside.olm", inside, 3, QStringLiteral("1 archive, 2 items converted, 1 failed.")},
        };
        for (const auto& c : cases) {
            QTemporaryDir scratch;
            QTemporaryDir out;
            std::unique_ptr<OpenedWindow> opened;
            ExportShowingTheReport(scratch.path(), QString::fromLatin1(c.name), QJsonDocument(c.description).toJson(),
                                   out.path(), c.result, c.summary, opened);
            if (QTest::currentTestFailed()) return;
            ReportWindowController* report = opened->window->reportWindowController();
            const QJsonObject checked = CheckConverted(QDir(out.path()).filePath(QStringLiteral("Converted Data")));
            const QJsonObject store = checked.value("stores").toObject().value(QString::fromLatin1(c.name)).toObject();
            for (const QJsonValue& subject : store.value("subjects").toArray())
                QVERIFY2(!subject.toString().startsWith(QStringLiteral("PHANTOM")), qPrintable(subject.toString()));
            report->clickOk();
        }
    }

    // The disk fills while the report is written: the window says the run
    // failed, its text ends saying why, and its footer names the report that
    // is not whole instead of claiming it saved, in velquist's words.
    // An archive written over after it was loaded: its contacts and
    // calendar, read again to be converted, are failed items the report
    // names, and the window shows a run with failed items.
    void archiveWrittenOverAfterLoadingFailsItsDocuments() {
        QTemporaryDir scratch;
        const QByteArray description = R"({"contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"}]}],
            "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [
              {"OPFCalendarEventCopySummary": "Meet", "OPFCalendarEventCopyStartTime": "2021-07-05T09:00:00",
               "OPFCalendarEventCopyEndTime": "2021-07-05T10:00:00"},
              {"OPFCalendarEventCopySummary": "Lunch", "OPFCalendarEventCopyStartTime": "2021-07-06T12:00:00",
               "OPFCalendarEventCopyEndTime": "2021-07-06T13:00:00"}]}]})";
        const QString archive = MakeTestArchive(scratch.path(), QStringLiteral("replaced.olm"), description);
        QVERIFY(!archive.isEmpty());
        OpenedWindow opened({archive});
        QVERIFY(opened.window && opened.loaded);
        {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(100, 'x'));
        }
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*opened.window, 3, out.path()));
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 3);
        ReportWindowController* report = opened.window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation Completed but few emails skipped."));
        QVERIFY2(report->report().contains(QStringLiteral("Total number of items failed:4 (")),
                 qPrintable(report->report()));
        QFile detailed(State(AppStateKey::LogReportPath).toString());
        QVERIFY(detailed.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(detailed.readAll());
        // The window shows each document's loss as the detailed report says
        // it, and each folder's block counts its failed items.
        for (const char* document : {"Local/Address Book/Contacts.xml", "Local/Calendar/Calendar.xml"}) {
            const QString line = QStringLiteral(
                                     "ERROR : The item's document \"%1\" cannot be read, as the archive was "
                                     "changed after it was opened: its 2 items were not converted.\r\n")
                                     .arg(QString::fromUtf8(document));
            QVERIFY2(text.contains(line), qPrintable(text));
            QVERIFY2(report->report().contains(line), qPrintable(report->report()));
        }
        QCOMPARE(report->report().count(QStringLiteral("\r\nFailed/Skipped Item Count: 2\r\n")), 2);
    }

    void reportTheDiskCouldNotTakeWhole() {
        QTemporaryDir scratch;
        const QString archive = MakeTestArchive(scratch.path(), QStringLiteral("full.olm"), Messages(150, "Full"));
        QVERIFY(!archive.isEmpty());
        OpenedWindow opened({archive});
        QVERIFY(opened.window && opened.loaded);
        QTemporaryDir out;
        {
            FileSizeLimit disk(8 * 1024);
            QVERIFY(disk.set());
            QVERIFY(ExportThroughTheWindow(*opened.window, 2, out.path()));
        }
        const QString reportPath = State(AppStateKey::LogReportPath).toString();
        QVERIFY(QFileInfo(reportPath).size() <= 8 * 1024);
        QCOMPARE(State(AppStateKey::ExportResult).toInt(), 2);
        ReportWindowController* report = opened.window->reportWindowController();
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportImageName(), QStringLiteral("FatalError.png"));
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation failed."));
        QCOMPARE(
            ClosingLines(report->report()),
            kStoreRule + QStringLiteral("\r\nThe whole run, 1 archive:\r\nOperation failed: the detailed report could "
                                        "not be written whole (is the disk full?).\r\n\r\nTotal number of items "
                                        "processed:150\r\n"));
        QCOMPARE(report->footer2(),
                 QStringLiteral("The detailed report could not be written whole (is the disk full?); what is at\n") +
                     reportPath + QStringLiteral("\nis not the complete report of this run."));
        QLabel* footer = report->reportWindow()->findChild<QLabel*>(QStringLiteral("footer2Label"));
        QCOMPARE(footer->text(), report->footer2());
        QCOMPARE(report->footer1(), QStringLiteral("Converted Data is saved at following path:\n") +
                                        State(AppStateKey::ExportPath).toString());
        report->clickOk();

        // The next report that is whole says so again.
        QTemporaryDir again;
        QVERIFY(ExportThroughTheWindow(*opened.window, 2, again.path()));
        QTRY_VERIFY(report->reportWindow()->isVisible());
        QCOMPARE(report->reportTitle(), QStringLiteral("Operation Completed Successfully."));
        QCOMPARE(report->footer2(), QStringLiteral("A detailed Log Report is saved at following path:\n") +
                                        State(AppStateKey::LogReportPath).toString());
        report->clickOk();
    }

    void runTotals_data() {
        QTest::addColumn<int>("archives");
        QTest::addColumn<qlonglong>("processed");
        QTest::addColumn<qlonglong>("failed");
        QTest::addColumn<qlonglong>("skipped");
        QTest::addColumn<QString>("text");
        QTest::newRow("one of each") << 1 << 1LL << 0LL << 0LL << "1 archive, 1 item converted.";
        QTest::newRow("nothing") << 0 << 0LL << 0LL << 0LL << "0 archives, 0 items converted.";
        QTest::newRow("failed and skipped")
            << 2 << 40LL << 3LL << 1LL << "2 archives, 40 items converted, 3 failed, 1 skipped.";
    }
    void runTotals() {
        QFETCH(int, archives);
        KorvaneMIMEEngineCommon::ConversionResult totals;
        QFETCH(qlonglong, processed);
        QFETCH(qlonglong, failed);
        QFETCH(qlonglong, skipped);
        totals.processedCount = processed;
        totals.failedCount = failed;
        totals.skippedCount = skipped;
        QTEST(RunTotalsText(archives, totals), "text");
    }

    // The stores are converted in the order they were loaded, whatever their
    // places in memory: a run repeats.
    void storesKeepTheOrderTheyWereLoadedIn() {
        QTemporaryDir scratch;
        const QString alpha = MakeTestArchive(scratch.path(), QStringLiteral("alpha.olm"), Messages(1, "Alpha"));
        const QString beta = MakeTestArchive(scratch.path(), QStringLiteral("beta.olm"), Messages(1, "Beta"));
        QVERIFY(!alpha.isEmpty() && !beta.isEmpty());
        const QList<QStringList> orders = {{beta, alpha}, {alpha, beta}, {beta, alpha}, {alpha, beta}};
        for (const QStringList& order : orders) {
            OpenedWindow opened(order);
            QVERIFY(opened.window && opened.loaded);
            QTemporaryDir out;
            QVERIFY(ExportThroughTheWindow(*opened.window, 2, out.path()));
            QCOMPARE(State(AppStateKey::ExportResult).toInt(), 0);
            QCOMPARE(ProcessedStores(State(AppStateKey::BriefReportPath).toString()), order);
            QTRY_VERIFY(opened.window->reportWindowController()->reportWindow()->isVisible());
            opened.window->reportWindowController()->clickOk();
        }
    }

private:
    std::shared_ptr<WorkspaceRecorder> m_workspace;
};

QTEST_MAIN(ExportTest)
#include "test_export.moc"
