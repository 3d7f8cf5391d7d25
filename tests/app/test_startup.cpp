// Start-up: what main sets up before the first window, the agreement sheet
// until the user agrees, and the small rules of the application's own
// values (bundle information, build date, defaults resource, formatter).
#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QtTest>
#include <thread>

#include "AppDelegate.h"
#include "AppStateData.h"
#include "Controls.h"
#include "KVAppInfo.h"
#include "LicenseAgreementController.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "UserDefaults.h"
#include "app_test_support.h"
#include "core/MainQueue.h"

using namespace app_test;

namespace {

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    // Installs itself as an event filter on the widget at construction, so it must be created
    // before the widget is shown for the first Show to be counted; Qt drops a destroyed filter
    // from the widget, so the counter may go out of scope first.
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // Only Show events are counted, and returning false passes every event on to the widget,
        // so the sheet behaves exactly as it would without the filter.
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
    // Show events seen since installation; a widget gets Show only when it goes from hidden to
    // visible, so a sheet left on screen and asked to show again adds nothing.
    int shows = 0;
};

}  // namespace

// Qt Test runs each private slot as a test, in declaration order, after initTestCase. The stored
// agreement choice and the shared workspace outlive a test, so each test that builds a MainWindow
// first sets the agreement itself with SetLicenseAgreed, and each test that installs a workspace
// recorder resets it at its end.
class StartUpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all other slots, so every test sees the hooks, application information and
    // registered defaults it installs.
    void initTestCase() { StartApplicationForTests(); }

    void installsTheEngineHooksAndDefaults() {
        // The information holder must already be installed by start-up; the checks cover the
        // product name, the version equal to the compile-time version macro, a build number of at
        // least 1, the data folder's path suffix, a build date above a fixed count of seconds
        // since the epoch, and a support address containing '@'.
        boost::shared_ptr<IAppInfo> info = GetAppInfoHolder();
        QVERIFY(info);
        QCOMPARE(QString::fromStdString(info->GetProductName()), QStringLiteral("Velquist"));
        QCOMPARE(QString::fromStdString(info->GetVersion()), QStringLiteral(VELQUIST_VERSION));
        QVERIFY(info->GetBuildNumber() >= 1);
        QVERIFY(QString::fromStdString(info->GetAppDataFolder()).endsWith(QStringLiteral("/Korvane/Velquist")));
        QVERIFY(info->GetBuildDate() > 1600000000);
        QVERIFY(QString::fromStdString(info->GetSupportEmail()).contains(QLatin1Char('@')));

        // The registered default, from the application's resource, answers
        // until the user's choice is stored.
        UserDefaults& defaults = UserDefaults::standard();
        // Removing the stored choice first makes objectForKey fall back to the registered default:
        // a valid value that reads as false shows the default exists and means not yet agreed.
        defaults.removeObjectForKey(QLatin1String(kLicenseAgreedKey));
        QVERIFY(defaults.objectForKey(QLatin1String(kLicenseAgreedKey)).isValid());
        QCOMPARE(defaults.boolForKey(QLatin1String(kLicenseAgreedKey)), false);
        // The tooltip delay is checked as a stored value and not only a registered one, and the
        // style hint of 250 shows that start-up also applied it to the application's style.
        QVERIFY(defaults.hasStoredValue(QLatin1String(kInitialToolTipDelayKey)));
        QCOMPARE(defaults.objectForKey(QLatin1String(kInitialToolTipDelayKey)).toInt(), 250);
        QCOMPARE(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 250);
    }

    void engineMainQueueRunsOnTheUiThread() {
        QThread* ranOn = nullptr;
        // A plain std::thread, not a QThread, posts the closure, so the test covers posting from a
        // thread Qt knows nothing of; join makes sure the post has happened before waiting.
        std::thread poster([&ranOn] { PostToMainQueue([&ranOn] { ranOn = QThread::currentThread(); }); });
        poster.join();
        // QTRY keeps processing events for up to 5000 ms, which gives the queued closure its
        // chance to run; it must run on the thread that owns the application object.
        QTRY_COMPARE_WITH_TIMEOUT(ranOn, qApp->thread(), 5000);
    }

    // "<absent>" is a marker that leaves the key out of the dictionary entirely, distinct from an
    // empty string. Expected results: an empty or missing display name falls back to CFBundleName
    // ("Bundle"); the build is the last dot-separated part of the version, 345 from "1.2.345" and
    // 17 from "17", and 0 when that part is no number or the version is missing.
    void bundleInformationRules_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<int>("expectedBuild");
        QTest::newRow("both names, dotted build") << "Shown"
                                                  << "1.2.345"
                                                  << "Shown" << 345;
        QTest::newRow("empty display name") << ""
                                            << "17"
                                            << "Bundle" << 17;
        QTest::newRow("absent display name, absent version") << "<absent>"
                                                             << "<absent>"
                                                             << "Bundle" << 0;
        QTest::newRow("build that is no number") << "Shown"
                                                 << "1.2.beta"
                                                 << "Shown" << 0;
    }
    void bundleInformationRules() {
        QFETCH(QString, displayName);
        QFETCH(QString, version);
        // CFBundleName is always present so the fallback name has a value to return; the
        // short-version key is never set, so GetBundleShortVersion must answer empty in every row.
        BundleInfoDictionary info = {{"CFBundleName", "Bundle"}};
        if (displayName != QLatin1String("<absent>")) info["CFBundleDisplayName"] = displayName.toStdString();
        if (version != QLatin1String("<absent>")) info["CFBundleVersion"] = version.toStdString();
        // QTEST compares against the named column of the current data row.
        QTEST(QString::fromStdString(GetBundleDisplayName(info)), "expectedName");
        QTEST(GetBundleBuildNumber(info), "expectedBuild");
        QCOMPARE(GetBundleShortVersion(info), std::string());
    }

    void buildDateAsTheCompilerWritesIt() {
        // The input has the compiler's date layout "Mmm dd yyyy", and the result must equal local
        // midnight of that day in seconds since the epoch, since startOfDay without a zone uses
        // local time.
        QCOMPARE(qint64(ParseBuildDate("Nov 26 2019")), QDate(2019, 11, 26).startOfDay().toSecsSinceEpoch());
        // A one-digit day is padded with a space.
        QCOMPARE(qint64(ParseBuildDate("Nov  6 2019")), QDate(2019, 11, 6).startOfDay().toSecsSinceEpoch());
    }

    void propertyListOfDefaults() {
        // One well-formed dictionary with one entry per value type the reader accepts: true,
        // false, integer (read as 64-bit), real, string with its &amp; entity decoded, and a date
        // read as UTC.
        QByteArray good =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>flag</key><true/><key>off</key><false/><key>number</key><integer>42</integer>"
            "<key>ratio</key><real>1.5</real><key>text</key><string>a &amp; b</string>"
            "<key>when</key><date>2020-01-02T03:04:05Z</date></dict></plist>";
        QBuffer buffer(&good);
        buffer.open(QIODevice::ReadOnly);
        QVariantMap values;
        QString error;
        QVERIFY2(ReadPropertyListDictionary(buffer, values, error), qPrintable(error));
        QCOMPARE(values.value("flag").toBool(), true);
        QCOMPARE(values.value("off").toBool(), false);
        QCOMPARE(values.value("number").toLongLong(), 42LL);
        QCOMPARE(values.value("ratio").toDouble(), 1.5);
        QCOMPARE(values.value("text").toString(), QStringLiteral("a & b"));
        QCOMPARE(values.value("when").toDateTime(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));

        // Failures the reader must reject: a root that is not a dictionary, an integer element
        // with non-numeric text, a data element, a document cut off after a key, and text that is
        // not XML.
        const QByteArray broken[] = {
            "<plist><array/></plist>",
            "<plist><dict><key>n</key><integer>x</integer></dict></plist>",
            "<plist><dict><key>n</key><data>AA==</data></dict></plist>",
            "<plist><dict><key>n</key>",
            "not xml",
        };
        // Each input is copied into a mutable QByteArray, since QBuffer needs a non-const byte
        // array pointer and the table is const.
        for (QByteArray bytes : broken) {
            QBuffer input(&bytes);
            input.open(QIODevice::ReadOnly);
            QVariantMap out;
            QVERIFY2(!ReadPropertyListDictionary(input, out, error), bytes.constData());
            // A failed read must leave the output map empty, so a caller never receives a partial
            // dictionary.
            QVERIFY(out.isEmpty());
        }
    }

    void agreementShownOnceUntilAgreed() {
        SetLicenseAgreed(false);
        // The recorder's count tells how many times the application was asked to end; it must stay
        // 0 while the user agrees.
        TerminateRecorder terminate;
        MainWindow window;
        Sheet* sheet = window.licenseAgreementController()->licenseAgreementWindow();
        // Installed before show so that the sheet's first appearance is counted.
        ShowCounter counter(sheet);
        window.show();
        // The sheet appears only after the window is shown and events are processed, hence the
        // polling check; it must be window-modal and parented to the main window.
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->parentWidget(), &window);

        // The main window becomes active again each time the user clicks it.
        window.mainWindowController()->windowDidBecomeMain();
        // Calling windowDidBecomeMain twice and then processing events would let any queued second
        // showing happen; the count must stay at 1.
        window.mainWindowController()->windowDidBecomeMain();
        QCoreApplication::processEvents();
        QCOMPARE(counter.shows, 1);

        // The checks that follow run without processing events, so agreeing must hide the sheet
        // and store true synchronously, and must request no termination.
        sheet->findChild<QPushButton*>(QStringLiteral("agreeButton"))->click();
        QVERIFY(!sheet->isVisible());
        QVERIFY(UserDefaults::standard().hasStoredValue(QLatin1String(kLicenseAgreedKey)));
        QCOMPARE(UserDefaults::standard().boolForKey(QLatin1String(kLicenseAgreedKey)), true);
        QCOMPARE(terminate.count, 0);
        window.mainWindowController()->windowDidBecomeMain();
        QCOMPARE(counter.shows, 1);

        // A later launch asks nothing.
        MainWindow later;
        // A second MainWindow in the same process stands for a later launch, since the stored
        // agreement persists in UserDefaults.
        later.show();
        QCoreApplication::processEvents();
        later.mainWindowController()->windowDidBecomeMain();
        QVERIFY(!later.licenseAgreementController()->licenseAgreementWindow()->isVisible());
    }

    void disagreeingEndsTheApplicationAndStoresNothing_data() {
        // The two ways of refusing: the Disagree button and the Escape key on the sheet.
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Disagree button") << false;
        QTest::newRow("Escape") << true;
    }
    void disagreeingEndsTheApplicationAndStoresNothing() {
        QFETCH(bool, byEscape);
        SetLicenseAgreed(false);
        TerminateRecorder terminate;
        MainWindow window;
        Sheet* sheet = window.licenseAgreementController()->licenseAgreementWindow();
        window.show();
        QTRY_VERIFY(sheet->isVisible());
        if (byEscape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->findChild<QPushButton*>(QStringLiteral("disagreeButton"))->click();
        // Either way must request termination exactly once, hide the sheet and leave the key
        // unstored, so the registered default of false still answers on the next launch.
        QCOMPARE(terminate.count, 1);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!UserDefaults::standard().hasStoredValue(QLatin1String(kLicenseAgreedKey)));
        // Ending: the sheet does not come back.
        window.mainWindowController()->windowDidBecomeMain();
        QVERIFY(!sheet->isVisible());
    }

    void closingTheMainWindowEndsTheApplication() {
        // With agreement stored, closing the main window must request termination once, checked
        // straight after close without processing events.
        SetLicenseAgreed(true);
        TerminateRecorder terminate;
        MainWindow window;
        window.show();
        window.close();
        QCOMPARE(terminate.count, 1);
    }

    void wholeNumberField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("after");
        // An empty field is accepted and rewritten to "0"; letters, a minus sign and a decimal
        // point are Invalid and leave the text untouched.
        QTest::newRow("empty becomes 0") << "" << int(QValidator::Acceptable) << "0";
        QTest::newRow("42") << "42" << int(QValidator::Acceptable) << "42";
        QTest::newRow("12a") << "12a" << int(QValidator::Invalid) << "12a";
        QTest::newRow("-3") << "-3" << int(QValidator::Invalid) << "-3";
        QTest::newRow("1.5") << "1.5" << int(QValidator::Invalid) << "1.5";
    }
    void wholeNumberField() {
        QFETCH(QString, text);
        // A null parent leaves the formatter owned by this stack frame; validate takes the text by
        // reference, so comparing text afterwards shows whether it was rewritten.
        OnlyIntegerValueFormatter formatter(nullptr);
        int position = 0;
        QTEST(int(formatter.validate(text, position)), "state");
        QTEST(text, "after");
    }

    void theLayoutsFieldTakesWholeNumbersOnly() {
        SetLicenseAgreed(true);
        MainWindow window;
        QLineEdit* field = window.findChild<QLineEdit*>(QStringLiteral("maxPSTSizeTextField"));
        QVERIFY(field);
        // qobject_cast yields null both for another validator class and for no validator, so
        // either makes the check fail.
        QVERIFY(qobject_cast<const OnlyIntegerValueFormatter*>(field->validator()));
    }

    void guidesAndHelpOpenTheirFiles() {
        // The recorder stands in as the shared workspace and records each requested path in call
        // order; resetting the shared workspace to null at the end keeps it from reaching later
        // tests.
        std::shared_ptr<WorkspaceRecorder> workspace = InstallWorkspaceRecorder();
        SetLicenseAgreed(true);
        MainWindow window;
        window.appDelegate()->openUserGuide();
        window.mainWindowController()->openAppleImportGuide();
        window.mainWindowController()->openTBImportGuide();
        window.mainWindowController()->openOutlookImportGuide();
        const QString dir = BundleResourcePath() + QLatin1Char('/');
        QCOMPARE(workspace->files,
                 QStringList({dir + "Help - Velquist.pdf", dir + "Apple Import Guide.pdf",
                              dir + "Thunderbird Import Guide EML.pdf", dir + "Outlook Import Guide.pdf"}));
        // The build printed every one of them.
        for (const QString& path : workspace->files) {
            QFile pdf(path);
            QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(path));
            // The first five bytes must be the PDF signature and the size above 4000 bytes, so an
            // empty or placeholder file fails.
            QVERIFY(pdf.read(5) == "%PDF-");
            QVERIFY(pdf.size() > 4000);
        }
        Workspace::setShared(nullptr);
    }

    // A desktop without a launcher: every document, folder and address the
    // user asks for is named in an alert instead of nothing happening.
    void whatCannotBeOpenedIsNamed() {
        std::shared_ptr<WorkspaceRecorder> workspace = InstallWorkspaceRecorder();
        // With opens false every open request fails, so each request below must produce exactly
        // one alert, collected by the alert recorder.
        workspace->opens = false;
        AlertRecorder alerts;
        SetLicenseAgreed(true);
        MainWindow window;
        AppStateData* state = AppStateData::getSingleton();
        state->setValue(AppStateKey::ExportPath, QStringLiteral("/out/Converted Data"));
        state->setValue(AppStateKey::LogReportPath,
                        QStringLiteral("/out/Converted Data/Detailed Conversion Report.txt"));
        // The target format at index 2 decides which guide the report window's help button opens:
        // the fifth expected alert shows it opens the Thunderbird EML guide.
        state->setValue(AppStateKey::TargetFormatKey, TargetFormatKeyForIndex(2));
        window.appDelegate()->openUserGuide();
        window.mainWindowController()->openAppleImportGuide();
        window.mainWindowController()->openTBImportGuide();
        window.mainWindowController()->openOutlookImportGuide();
        ReportWindowController* report = window.reportWindowController();
        report->launchHelpGuide();
        report->locateOutput();
        report->openLogReport();
        URLImageView* logo = window.findChild<URLImageView*>(QStringLiteral("productLogo"));
        // Clicking the product logo opens its URLString as a web page.
        QTest::mouseClick(logo, Qt::LeftButton);

        const QString dir = BundleResourcePath() + QLatin1Char('/');
        // Alerts in request order: four guides, the report's help guide, the export folder, the
        // log report and the logo's web address.
        const QList<QPair<QString, QString>> expected = {
            {"The file could not be opened.", dir + "Help - Velquist.pdf"},
            {"The file could not be opened.", dir + "Apple Import Guide.pdf"},
            {"The file could not be opened.", dir + "Thunderbird Import Guide EML.pdf"},
            {"The file could not be opened.", dir + "Outlook Import Guide.pdf"},
            {"The file could not be opened.", dir + "Thunderbird Import Guide EML.pdf"},
            {"The folder could not be shown.", "/out/Converted Data"},
            {"The file could not be opened.", "/out/Converted Data/Detailed Conversion Report.txt"},
            {"The web page could not be opened.", logo->URLString()},
        };
        // Comparing the counts first keeps the index below within range; each alert's informative
        // text must end with two newlines and the path, and its text must be selectable.
        QCOMPARE(alerts.alerts.size(), size_t(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            const AlertRequest& alert = alerts.alerts[size_t(i)];
            QCOMPARE(alert.message, expected[i].first);
            QVERIFY2(alert.informativeText.endsWith(QStringLiteral("\n\n") + expected[i].second),
                     qPrintable(alert.informativeText));
            QVERIFY(alert.selectableText);
        }

        // Where the desktop opens them, nothing is said.
        workspace->opens = true;
        window.appDelegate()->openUserGuide();
        report->openLogReport();
        // With opens true, the two further requests must add no alert, so the count stays at the
        // eight above.
        QCOMPARE(alerts.alerts.size(), size_t(expected.size()));
        Workspace::setShared(nullptr);
    }

    // The alert itself: the path as plain text that can be selected and
    // copied, even with characters a rich text would eat.
    void theAlertShowsThePathAsSelectableText() {
        std::shared_ptr<WorkspaceRecorder> workspace = InstallWorkspaceRecorder();
        workspace->opens = false;
        QWidget window;
        window.show();
        // The path holds markup and an ampersand that rich text would interpret.
        const QString path = QStringLiteral("/tmp/<b>odd</b> & name.pdf");
        OpenFileOrSayWhere(path);
        QMessageBox* box = nullptr;
        // The box is modal and appears through the event loop, so it is polled for as the active
        // modal widget.
        QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
        // qt_msgbox_informativelabel is the object name QMessageBox gives its informative-text
        // label; plain-text format makes <b> and & show as typed.
        QLabel* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(info);
        QVERIFY(info->text().endsWith(path));
        QCOMPARE(info->textFormat(), Qt::PlainText);
        QVERIFY(info->textInteractionFlags() & Qt::TextSelectableByMouse);
        // close must report success and the modal widget must then go away, so nothing is left
        // blocking the next step.
        QVERIFY(box->close());
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // Closing a question (as quitting the application does) answers it
        // with its first button; a message box whose buttons all accept
        // would refuse to close and hold the quit up.
        AlertRequest question;
        question.message = QStringLiteral("Stop?");
        question.buttons << QStringLiteral("Continue") << QStringLiteral("Stop");
        // A two-button question opened as a sheet on the plain window; closing it must succeed
        // just as the message alert did.
        BeginAlertSheet(&window, question);
        QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
        QVERIFY(box->close());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        Workspace::setShared(nullptr);
    }

    // The help and the guides say what the program does: Ctrl+click for one
    // folder alone, and no tasks or notes written from an archive.
    void theHelpAndGuidesSayWhatTheProgramDoes() {
        // simplified collapses every run of whitespace into a single space, so phrases wrapped
        // across lines in the HTML still match; a file that cannot be opened reads as an empty
        // string, which the loop rejects.
        const auto read = [](const char* name) {
            QFile file(QStringLiteral(VELQUIST_SOURCE_DIR "/app/resources/guides/") + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).simplified() : QString();
        };
        const QString help = read("help.html");
        QVERIFY(help.contains(QStringLiteral("<b>Ctrl+click</b> ticks or unticks that folder alone")));
        QVERIFY(!help.contains(QStringLiteral("together with everything below it")));
        QVERIFY(
            help.contains(QStringLiteral("Tasks, notes and contact groups of an archive are <b>not converted</b>")));
        // Every one of the four guide files must exist with content, say "not converted", and
        // contain none of the phrases that describe tasks or notes as written out.
        for (const char* guide : {"help.html", "apple-mail.html", "thunderbird-eml.html", "outlook.html"}) {
            const QString text = read(guide);
            QVERIFY2(!text.isEmpty(), guide);
            QVERIFY2(!text.contains(QStringLiteral("<b>Tasks</b> (iCalendar")), guide);
            QVERIFY2(!text.contains(QStringLiteral("tasks iCalendar")), guide);
            QVERIFY2(!text.contains(QStringLiteral("notes text files")), guide);
            QVERIFY2(!text.contains(QStringLiteral("folder <b>Notes</b>")), guide);
            QVERIFY2(text.contains(QStringLiteral("not converted")), guide);
        }
    }
};

// QTEST_MAIN supplies main, creating the application object and then running every slot of
// StartUpTest.
QTEST_MAIN(StartUpTest)
#include "test_startup.moc"
