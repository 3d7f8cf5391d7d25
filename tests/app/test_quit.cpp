// Quitting while a job runs: File > Quit, the window's close button and the
// termination signals during a conversion and during loading. The user is
// asked (the signals ask nothing); on yes the job is cancelled, ends
// cleanly, and only then does the application end, with no report and no
// guide. The sheets leave the window's close button to the window manager.
#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>
#include <csignal>
#include <functional>

#include <boost/make_shared.hpp>
#include <unistd.h>

#include "AppDelegate.h"
#include "AppStateData.h"
#include "FeedbackViewController.h"
#include "LoadingProgressController.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "ProgressViewController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "StoreContentViewController.h"
#include "TerminationSignals.h"
#include "UserDefaults.h"
#include "app_test_support.h"
#include "assets/AssetKinds.h"

using namespace app_test;
using namespace KorvaneMIMEEngineCommon;

namespace {

QByteArray Messages(int count) {
    QJsonArray messages;
    for (int i = 0; i < count; ++i) {
        QJsonObject message;
        message["folder"] = "Local/com.microsoft.__Messages/Inbox";
        message["file"] = QString::asprintf("message_%05d.xml", i);
        message["subject"] = QStringLiteral("Quit %1").arg(i);
        message["sent"] = "2021-03-04T05:06:07";
        message["from"] = QJsonObject{{"name", "Ana"}, {"address", "ana@example.com"}};
        message["plain"] = QStringLiteral("Line of %1\n").arg(i).repeated(60);
        messages.append(message);
    }
    return QJsonDocument(QJsonObject{{"messages", messages}}).toJson(QJsonDocument::Compact);
}

// The messages the project's independent checker reads back from an output
// folder, and whether every file read whole.
QPair<int, bool> CheckedMessages(const QString& convertedData, const QString& store) {
    QProcess checker;
    checker.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(VELQUIST_SOURCE_DIR "/tests/output/check_converted.py"), convertedData});
    if (!checker.waitForFinished(120000) || checker.exitCode() != 0) return {-1, false};
    const QJsonObject checked = QJsonDocument::fromJson(checker.readAllStandardOutput())
                                    .object()
                                    .value("stores")
                                    .toObject()
                                    .value(store)
                                    .toObject();
    return {checked.value("messages").toInt(), checked.value("errors").toArray().isEmpty()};
}

// Answers the alerts in turn with the answers given (the last one for the
// rest) and keeps what was asked.
class Answers {
public:
    explicit Answers(QList<int> answers) : m_answers(std::move(answers)) {
        SetAlertHook([this](const AlertRequest& request) {
            asked << request.message;
            return m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.value(0);
        });
    }
    ~Answers() { SetAlertHook(AlertHook()); }
    QStringList asked;

private:
    QList<int> m_answers;
};

// Runs action once, from the event loop, as soon as the conversion has
// converted items: a quit that comes in the middle of the run, not before it.
void OnceTheConversionRuns(ProgressViewController* progress, bool& started, std::function<void()> action) {
    QObject::connect(progress, &ProgressViewController::overallItemsLabelChanged, progress,
                     [progress, &started, action] {
                         if (started || progress->overallItemsLabel().isEmpty()) return;
                         started = true;
                         QTimer::singleShot(0, progress, action);
                     });
}

}  // namespace

class QuitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
        UserDefaults::standard().setObject(FeedbackSentDate(), QLatin1String(kLastFeedbackDateKey));
        m_archive = MakeTestArchive(m_scratch.path(), QStringLiteral("many.olm"), Messages(3000));
        QVERIFY(!m_archive.isEmpty());
    }

    void init() {
        ForgetOfferedImportGuides();
        m_workspace = InstallWorkspaceRecorder();
    }
    void cleanup() { Workspace::setShared(nullptr); }

    // The handlers only note the signal; it arrives on the UI thread.
    void terminationSignalsArriveOnTheUiThread() {
        QList<int> received;
        QThread* ranOn = nullptr;
        {
            TerminationSignals termination(
                [&](int number) {
                    received << number;
                    ranOn = QThread::currentThread();
                },
                nullptr);
            QVERIFY(termination.isInstalled());
            // One instance at a time.
            QVERIFY(!TerminationSignals([](int) {}, nullptr).isInstalled());
            ::kill(::getpid(), SIGTERM);
            ::kill(::getpid(), SIGHUP);
            QTRY_COMPARE(received, QList<int>({SIGTERM, SIGHUP}));
            QCOMPARE(ranOn, qApp->thread());
        }
        // Gone with the object: a new one can be made.
        QVERIFY(TerminationSignals([](int) {}, nullptr).isInstalled());
    }

    void quitDuringAConversion_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("asks");
        QTest::newRow("the window's close button") << "close" << true;
        QTest::newRow("File > Quit") << "quit" << true;
        QTest::newRow("SIGTERM") << "SIGTERM" << false;
        QTest::newRow("SIGHUP") << "SIGHUP" << false;
    }

    void quitDuringAConversion() {
        QFETCH(QString, how);
        QFETCH(bool, asks);
        TerminateRecorder terminate;
        Answers answers({1});
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        MainWindowController* controller = window->mainWindowController();
        TerminationSignals termination([controller](int) { controller->requestQuit(false); }, nullptr);
        window->storeContentViewController()->loadStore(FileUrls({m_archive}));
        QVERIFY(WaitForLoading(window->storeContentViewController()));
        ProgressViewController* progress = window->progressViewController();

        bool sheetLeftTheWindowFree = false;
        bool asked = false;
        OnceTheConversionRuns(progress, asked, [&] {
            // The sheet blocks the workflow, not the window's title bar.
            sheetLeftTheWindowFree = progress->progressWindowDetailed()->windowModality() == Qt::NonModal &&
                                     !window->centralWidget()->isEnabled() &&
                                     !window->findChild<QAction*>(QStringLiteral("addArchivesAction"))->isEnabled() &&
                                     window->findChild<QAction*>(QStringLiteral("quitAction"))->isEnabled();
            if (how == QLatin1String("close"))
                window->close();
            else if (how == QLatin1String("quit"))
                window->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
            else
                ::kill(::getpid(), how == QLatin1String("SIGTERM") ? SIGTERM : SIGHUP);
        });
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*window, 2, out.path()));
        QVERIFY(asked);
        QVERIFY(sheetLeftTheWindowFree);
        QTRY_COMPARE(terminate.count, 1);
        QCOMPARE(answers.asked, asks ? QStringList({"Stop the conversion and quit?"}) : QStringList());
        QVERIFY(window->isVisible());  // ends with the application, not before
        // Quitting closes every window first and gives up when one refuses:
        // with the job ended the main window must not.
        QVERIFY(window->close());
        QCOMPARE(terminate.count, 2);

        // Cancelled and whole: the report on disk says so, and the files
        // hold exactly the messages it counts, each one complete.
        QCOMPARE(AppStateData::getSingleton()->value(AppStateKey::ExportResult).toInt(), 1);
        QFile report(AppStateData::getSingleton()->value(AppStateKey::LogReportPath).toString());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(report.readAll());
        QVERIFY(text.contains(QStringLiteral("Operation canceled by user.")));
        const QRegularExpressionMatch processed =
            QRegularExpression(QStringLiteral("Processed Item Count: (\\d+)")).match(text);
        QVERIFY(processed.hasMatch());
        const int written = processed.captured(1).toInt();
        QVERIFY2(written > 0 && written < 3000, qPrintable(QString::number(written)));
        const QPair<int, bool> checked =
            CheckedMessages(AppStateData::getSingleton()->value(AppStateKey::ExportPath).toString(), "many.olm");
        QCOMPARE(checked.first, written);
        QVERIFY(checked.second);

        // No report sheet and no guide on the way out.
        QTest::qWait(50);
        QVERIFY(!window->reportWindowController()->reportWindow()->isVisible());
        QVERIFY(m_workspace->files.isEmpty());
    }

    // "Continue": the conversion goes on to its end as if nothing was asked.
    void continuingKeepsTheConversion() {
        TerminateRecorder terminate;
        Answers answers({0});
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        window->storeContentViewController()->loadStore(FileUrls({m_archive}));
        QVERIFY(WaitForLoading(window->storeContentViewController()));
        ProgressViewController* progress = window->progressViewController();
        bool asked = false;
        OnceTheConversionRuns(progress, asked, [&] { window->close(); });
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*window, 3, out.path()));
        QCOMPARE(answers.asked, QStringList({"Stop the conversion and quit?"}));
        QCOMPARE(AppStateData::getSingleton()->value(AppStateKey::ExportResult).toInt(), 0);
        QTRY_VERIFY(window->reportWindowController()->reportWindow()->isVisible());
        QCOMPARE(terminate.count, 0);
        window->reportWindowController()->clickOk();

        // With nothing running, quitting asks nothing.
        window->close();
        QCOMPARE(terminate.count, 1);
        QCOMPARE(answers.asked.size(), 1);
    }

    // The conversion ends while the question is up: the question says so
    // instead of offering to stop it, and the report waits for the answer
    // instead of covering the question, then shows (with the format's guide
    // after it) on "Show Report"; on "Quit" nothing more shows and the
    // application ends.
    void theRunEndsWhileTheQuestionIsUp_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Show Report") << 0;
        QTest::newRow("Quit") << 1;
    }
    void theRunEndsWhileTheQuestionIsUp() {
        QFETCH(int, answer);
        TerminateRecorder terminate;
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        ProgressViewController* progress = window->progressViewController();
        ReportWindowController* report = window->reportWindowController();
        bool reportCoveredTheQuestion = false;
        QStringList openedWhileAsking;
        QStringList askedFirst, askedAtTheEnd;
        const auto words = [](const AlertRequest& question) {
            return QStringList({question.message, question.informativeText}) + question.buttons;
        };
        SetAlertHook([&](const AlertRequest& question) {
            askedFirst = words(question);
            while (progress->isExporting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            reportCoveredTheQuestion = report->reportWindow()->isVisible();
            openedWhileAsking = m_workspace->files;
            askedAtTheEnd = words(question);
            return answer;
        });
        window->storeContentViewController()->loadStore(FileUrls({m_archive}));
        QVERIFY(WaitForLoading(window->storeContentViewController()));
        bool asked = false;
        OnceTheConversionRuns(progress, asked, [&] { window->close(); });
        QTemporaryDir out;
        QVERIFY(ExportThroughTheWindow(*window, 2, out.path()));
        QTRY_VERIFY(asked && !progress->isExporting());
        QTest::qWait(50);
        SetAlertHook(AlertHook());
        QVERIFY(!reportCoveredTheQuestion);
        QVERIFY(openedWhileAsking.isEmpty());
        QCOMPARE(AppStateData::getSingleton()->value(AppStateKey::ExportResult).toInt(), 0);
        QCOMPARE(askedFirst.mid(0, 1), QStringList({"Stop the conversion and quit?"}));
        QVERIFY(askedFirst[1].contains(QStringLiteral("the detailed report says that the conversion was cancelled")));
        QCOMPARE(askedAtTheEnd, QStringList({"The conversion has ended. Quit?",
                                             "Operation Completed Successfully. It ended before you answered, so "
                                             "quitting now stops nothing.",
                                             "Show Report", "Quit"}));
        if (answer == 0) {
            QTRY_VERIFY(report->reportWindow()->isVisible());
            QCOMPARE(m_workspace->files,
                     QStringList{BundleResourcePath() + QStringLiteral("/Thunderbird Import Guide EML.pdf")});
            QCOMPARE(terminate.count, 0);
            report->clickOk();
        } else {
            QCOMPARE(terminate.count, 1);
            QVERIFY(!report->reportWindow()->isVisible());
            QVERIFY(m_workspace->files.isEmpty());
        }
    }

    // Loading: the same question for loading; on yes the load is cancelled
    // and the application ends once the job has ended.
    void quitDuringLoading() {
        TerminateRecorder terminate;
        Answers answers({1});
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        StoreContentViewController* stores = window->storeContentViewController();
        LoadingProgressController* loading = window->loadingProgressController();
        std::atomic<bool> opening(false);
        std::vector<std::string> made;
        stores->setStoreFactory([&](const std::string& path, const std::wstring& name) {
            boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
            store->duringOpen = [&opening, loading] {
                opening = true;
                while (!loading->cancel()) QThread::msleep(5);
            };
            made.push_back(path);
            return store;
        });
        stores->loadStore(FileUrls({"/archives/slow.olm", "/archives/never.olm"}));
        QTRY_VERIFY(opening.load());
        QVERIFY(loading->progressWindow()->isVisible());
        QCOMPARE(loading->progressWindow()->windowModality(), Qt::NonModal);
        QVERIFY(!window->centralWidget()->isEnabled());
        window->close();
        QCOMPARE(answers.asked, QStringList({"Stop loading the archives and quit?"}));
        QTRY_COMPARE(terminate.count, 1);
        QVERIFY(!stores->hasLoadingJobs());
        QVERIFY(window->close());
        QCOMPARE(made, std::vector<std::string>({"/archives/slow.olm"}));
        QVERIFY(!loading->progressWindow()->isVisible());
    }

private:
    QTemporaryDir m_scratch;
    QString m_archive;
    std::shared_ptr<WorkspaceRecorder> m_workspace;
};

QTEST_MAIN(QuitTest)
#include "test_quit.moc"
