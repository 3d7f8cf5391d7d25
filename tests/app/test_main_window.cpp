// The main window's workflow: Convert with and without a selection, the
// settings kept for the export, the output-folder panel and the folder it
// remembers, the output-format control and the merge options, and the
// controls' names.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <boost/make_shared.hpp>

#include "AppStateData.h"
#include "FeedbackViewController.h"
#include "FolderNodeData.h"
#include "FolderViewController.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "OpenDatabaseWindowController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "StoreContentViewController.h"
#include "TreeNode.h"
#include "UserDefaults.h"
#include "app_test_support.h"
#include "assets/AssetKinds.h"

using namespace app_test;
using namespace KorvaneMIMEEngineCommon;

// Each private slot runs as one test; QtTest calls initTestCase once, then init and cleanup around
// every test function and every row of its _data table.
class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test, so every test below starts with the application up and the
    // licence marked as agreed.
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
    }

    // Every test gets a newly shown window and an opened fake store of two root folders, one of
    // mail and one of contacts; the store is not in the folder view until a test adds it.
    void init() {
        m_window = ShowMainWindow();
        QVERIFY(m_window);
        m_store = boost::make_shared<FakeStore>("/archives/a.olm", L"a.olm");
        m_store->populate = [](FakeStore& s) {
            AddFolder(s.Root(), L"Inbox", FolderTypeMail, 3);
            AddFolder(s.Root(), L"Contacts", FolderTypeContacts, 2);
        };
        m_store->OpenSimply();
    }
    // Drops the window and the store after each test, so nothing a test changed in them reaches
    // the next one.
    void cleanup() {
        m_window.reset();
        m_store.reset();
    }

    // Convert with no folders in the view must raise exactly one alert, with a single Ok button
    // and no informative text, and must open no save panel.
    void convertWithNothingTickedOnlyAlerts() {
        AlertRecorder alerts;
        QSignalSpy exports(m_window->mainWindowController(), &MainWindowController::exportRequested);
        m_window->mainWindowController()->clickConvert();
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("Please select one or more folders for processing."));
        QCOMPARE(alerts.alerts[0].buttons, QStringList({"Ok"}));
        QCOMPARE(alerts.alerts[0].informativeText, QString());
        QVERIFY(!m_window->mainWindowController()->savePanel());

        // Folders shown but none ticked: the same.
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(m_store);
        folders->setShowHeaderRows(true);
        // Setting both kind filters to none is what leaves the shown folders unticked here.
        folders->setKindFilter(EmailsFilter, KindFilterNone);
        folders->setKindFilter(ContactsFilter, KindFilterNone);
        m_window->mainWindowController()->clickConvert();
        // The count grows to two only if this second Convert alerts again; across both clicks no
        // exportRequested signal may fire.
        QCOMPARE(alerts.alerts.size(), size_t(2));
        QVERIFY(!m_window->mainWindowController()->savePanel());
        QCOMPARE(exports.count(), 0);
    }

    void convertKeepsTheSettingsAndAsksForTheOutputFolder() {
        AlertRecorder alerts;
        std::shared_ptr<WorkspaceRecorder> workspace = InstallWorkspaceRecorder();
        MainWindowController* controller = m_window->mainWindowController();
        QSignalSpy exports(controller, &MainWindowController::exportRequested);
        m_window->folderViewController()->addStoreToFolderView(m_store);
        m_window->folderViewController()->setShowHeaderRows(true);
        // Index 2 is the format that the table in targetFormatNumbers maps to the number 6, which
        // is checked in TargetFormatKey below.
        QComboBox* format = m_window->findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"));
        format->setCurrentIndex(2);
        // Both merge boxes start ticked, so this click leaves calendar merging false while
        // contacts merging stays true.
        m_window->findChild<QCheckBox*>(QStringLiteral("mergeCalendarCheckBox"))->click();

        m_window->findChild<QAbstractButton*>(QStringLiteral("convertButton"))->click();
        QVERIFY(alerts.alerts.empty());
        AppStateData* state = AppStateData::getSingleton();
        const SelectedItemList selected = state->value(AppStateKey::SelectedItems).value<SelectedItemList>();
        // With no kind filter set, both folders of the store are selected; Contacts comes first in
        // the list.
        QCOMPARE(selected.size(), 2);
        QCOMPARE(QString::fromStdWString(selected[0]->getFolder()->GetDisplayName(true)), QStringLiteral("Contacts"));
        QCOMPARE(state->value(AppStateKey::MergeContacts).toBool(), true);
        QCOMPARE(state->value(AppStateKey::MergeCalendar).toBool(), false);
        QCOMPARE(state->value(AppStateKey::TargetFormatKey).toInt(), 6);

        // Convert without alerts opens a non-native directory chooser, with a Save button, the
        // title shown and the remembered output folder as its start.
        QFileDialog* panel = controller->savePanel();
        QVERIFY(panel && panel->isVisible());
        QVERIFY(panel->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(panel->fileMode(), QFileDialog::Directory);
        QCOMPARE(panel->labelText(QFileDialog::Accept), QStringLiteral("Save"));
        QCOMPARE(panel->windowTitle(), QStringLiteral("Select a folder to save converted data:"));
        QCOMPARE(panel->directory().absolutePath(), QDir(RememberedOutputFolder()).absolutePath());

        // A folder that does not exist is not taken; the panel stays.
        QTemporaryDir chosen;
        QLineEdit* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(chosen.filePath("missing"));
        // accept is a slot, so invokeMethod presses Save as a user would; on a path that does not
        // exist, the panel must stay open and emit nothing.
        QMetaObject::invokeMethod(panel, "accept");
        QVERIFY(panel->isVisible());
        QCOMPARE(exports.count(), 0);

        name->setText(chosen.path());
        QMetaObject::invokeMethod(panel, "accept");
        // The panel closes through the event loop, so the check waits for savePanel to turn null
        // rather than testing it at once.
        QTRY_VERIFY(!controller->savePanel());
        QCOMPARE(exports.count(), 1);
        // The export ran into a new folder inside the chosen one.
        QTRY_VERIFY(m_window->reportWindowController()->reportWindow()->isVisible());
        // The export path is a "Converted Data" folder made inside the chosen one, not the chosen
        // folder itself.
        QCOMPARE(state->value(AppStateKey::ExportPath).toString(), QDir(chosen.path()).filePath("Converted Data"));
        // The report and then the feedback must be dismissed before another Convert can open the
        // panel.
        m_window->reportWindowController()->clickOk();
        m_window->feedbackViewController()->clickOk();

        // The next Convert of this launch opens where the last one ended.
        controller->clickConvert();
        QVERIFY(controller->savePanel());
        // The start folder is now the one picked above, not the one remembered before it.
        QCOMPARE(controller->savePanel()->directory().absolutePath(), chosen.path());
        controller->savePanel()->reject();
        QTRY_VERIFY(!controller->savePanel());
        // Cancelling the panel must not start a second export, so the count stays at one.
        QCOMPARE(exports.count(), 1);
        // Clears the shared workspace that InstallWorkspaceRecorder set, so later tests do not see
        // the recorder.
        Workspace::setShared(nullptr);
    }

    // Maps each combo-box index to its format number: an empty QVariant gives the same 2 as index
    // 0, and indices 5 and -1 give the same 7 as index 3.
    void targetFormatNumbers_data() {
        QTest::addColumn<QVariant>("index");
        QTest::addColumn<int>("number");
        QTest::newRow("none") << QVariant() << 2;
        QTest::newRow("0") << QVariant(0) << 2;
        QTest::newRow("1") << QVariant(1) << 13;
        QTest::newRow("2") << QVariant(2) << 6;
        QTest::newRow("3") << QVariant(3) << 7;
        QTest::newRow("5") << QVariant(5) << 7;
        QTest::newRow("-1") << QVariant(-1) << 7;
    }
    void targetFormatNumbers() {
        QFETCH(QVariant, index);
        // QTEST compares the result with the "number" column of the current row.
        QTEST(TargetFormatKeyForIndex(index), "number");
    }

    // EML (2) and MBOX (3) apply the merge options, so there the boxes can be
    // changed; Apple Mail (0) and Entourage (1) grey them. Whatever format
    // came before, the boxes follow the format chosen now; their values stay.
    void theFormatDecidesWhetherTheMergeOptionsMayChange() {
        StoreContentViewController* stores = m_window->storeContentViewController();
        QComboBox* format = m_window->findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"));
        QCheckBox* mergeContacts = m_window->findChild<QCheckBox*>(QStringLiteral("mergeContactsCheckBox"));
        QCheckBox* mergeCalendar = m_window->findChild<QCheckBox*>(QStringLiteral("mergeCalendarCheckBox"));
        // The control offers four formats and starts at index 0, where the contacts box is greyed
        // yet ticked.
        QCOMPARE(format->count(), 4);
        QCOMPARE(format->currentIndex(), 0);
        QVERIFY(!mergeContacts->isEnabled());
        QVERIFY(mergeContacts->isChecked());
        // Indexed by the format chosen now; only indices 2 and 3 allow the boxes to change.
        const bool mayChange[] = {false, false, true, true};
        // Tries all sixteen pairs of formats. When before equals now, the second setCurrentIndex
        // changes nothing, so the state left by the first call must already be right.
        for (int before = 0; before < 4; ++before) {
            for (int now = 0; now < 4; ++now) {
                format->setCurrentIndex(before);
                format->setCurrentIndex(now);
                // Names the pair, for example "0 then 3", in the failure message.
                const QString step = QStringLiteral("%1 then %2").arg(before).arg(now);
                QVERIFY2(mergeContacts->isEnabled() == mayChange[now], qPrintable(step));
                QVERIFY2(mergeCalendar->isEnabled() == mayChange[now], qPrintable(step));
                QVERIFY2(stores->mergeContactsEnabled() == mayChange[now], qPrintable(step));
                QVERIFY2(stores->mergeCalendarEnabled() == mayChange[now], qPrintable(step));
            }
        }
        // Greying and enabling over all sixteen steps never changed the ticked values: both are
        // still true.
        QVERIFY(stores->mergeContacts() && stores->mergeCalendar());
        // No format chosen (or one outside the numbering) changes nothing.
        stores->outputFormatChanged(-1);
        QVERIFY(mergeContacts->isEnabled());

        // MBOX after Apple Mail: the user's choice is what the run gets.
        format->setCurrentIndex(0);
        format->setCurrentIndex(3);
        // With MBOX chosen the calendar box is enabled, so this click unticks it, while contacts
        // merging keeps its true.
        mergeCalendar->click();
        QVERIFY(!stores->mergeCalendar());
        m_window->folderViewController()->addStoreToFolderView(m_store);
        // startExport copies the merge values and the format into the app state and opens the save
        // panel, which is closed again below.
        m_window->mainWindowController()->startExport();
        AppStateData* state = AppStateData::getSingleton();
        QCOMPARE(state->value(AppStateKey::MergeCalendar).toBool(), false);
        QCOMPARE(state->value(AppStateKey::MergeContacts).toBool(), true);
        QCOMPARE(m_window->mainWindowController()->outputFormatIndex(), 3);
        m_window->mainWindowController()->savePanel()->reject();
        QTRY_VERIFY(!m_window->mainWindowController()->savePanel());
    }

    // The chooser's end stores the URLs in SourceStorePaths straight away; then the load must end
    // with one store, and Convert enabled.
    void chosenArchivesAreLoadedWhenTheChooserEnds() {
        REQUIRE_SAMPLE_ARCHIVE_QT();
        AlertRecorder alerts;
        m_window->openDatabaseWindowController()->localFolderSelectionCompleted(FileUrls({SamplePath()}));
        QCOMPARE(AppStateData::getSingleton()->value(AppStateKey::SourceStorePaths).value<QList<QUrl>>(),
                 FileUrls({SamplePath()}));
        QVERIFY(WaitForLoading(m_window->storeContentViewController()));
        QCOMPARE(m_window->storeContentViewController()->sourceAssetStores().size(), size_t(1));
        QVERIFY(m_window->findChild<QAbstractButton*>(QStringLiteral("convertButton"))->isEnabled());
    }

    // Save on a folder that cannot take the output: the panel stays open,
    // an alert on it says why, and nothing is exported.
    void saveOnAFolderThatCannotBeWrittenSaysWhy_data() {
        // The row name decides what gets made at the scratch path: nothing, a plain file, or a
        // folder without write permission.
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a file") << "file";
        QTest::newRow("read-only") << "read-only";
    }
    void saveOnAFolderThatCannotBeWrittenSaysWhy() {
        QFETCH(QString, kind);
        QTemporaryDir scratch;
        QString folder = scratch.filePath(kind);
        // The reason used for the missing folder and for the plain file; only the read-only row
        // replaces it.
        QString reason = QStringLiteral("There is no folder \"%1\"");
        if (kind == QLatin1String("file")) {
            QFile file(folder);
            // The file is created empty and closed when QFile leaves this block, so the path names
            // a file and not a folder.
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("read-only")) {
            QVERIFY(QDir(scratch.path()).mkdir(kind));
            // Owner read and search only, with no write bit, on the new folder.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            // The superuser writes anywhere; a folder of the kernel's is
            // read-only for it too.
            if (QFileInfo(folder).isWritable()) folder = QStringLiteral("/proc/1");
            // Skips when even the fallback folder can be written or is no folder.
            if (!QFileInfo(folder).isDir() || QFileInfo(folder).isWritable()) QSKIP("no folder here is read-only");
            reason = QStringLiteral("The folder \"%1\" cannot be written");
        }
        AlertRecorder alerts;
        MainWindowController* controller = m_window->mainWindowController();
        QSignalSpy exports(controller, &MainWindowController::exportRequested);
        m_window->folderViewController()->addStoreToFolderView(m_store);
        // startExport opens the save panel without the Convert button.
        controller->startExport();
        QFileDialog* panel = controller->savePanel();
        QVERIFY(panel);
        panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder);
        QMetaObject::invokeMethod(panel, "accept");
        QVERIFY(panel->isVisible());
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("The converted data cannot be saved in this folder."));
        // Only the start of the informative text is checked, with the path filled in; the whole
        // text is printed on failure.
        QVERIFY2(alerts.alerts[0].informativeText.startsWith(reason.arg(folder)),
                 qPrintable(alerts.alerts[0].informativeText));
        // The alert's text must be selectable.
        QVERIFY(alerts.alerts[0].selectableText);
        QCOMPARE(exports.count(), 0);
        panel->reject();
        QTRY_VERIFY(!controller->savePanel());
        // Gives the owner back write permission, so QTemporaryDir can delete what the test made
        // when it goes.
        QFile::setPermissions(scratch.filePath(kind), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // This platform's menus: File with Quit (Ctrl+Q), Help with the help
    // (F1) and About; no application menu. The shortcuts that were there stay.
    void menusFollowThisPlatform() {
        QStringList titles;
        for (QAction* action : m_window->menuBar()->actions()) titles << action->text();
        // The menu bar holds exactly File and Help, in that order.
        QCOMPARE(titles, QStringList({"&File", "&Help"}));
        QVERIFY(!m_window->findChild<QMenu*>(QStringLiteral("applicationMenu")));
        QMenu* file = m_window->findChild<QMenu*>(QStringLiteral("fileMenu"));
        QMenu* help = m_window->findChild<QMenu*>(QStringLiteral("helpMenu"));
        // Each action must be in the File menu and keep its shortcut, compared in portable text
        // such as "Ctrl+Q".
        const QList<QPair<QString, QString>> shortcuts = {
            {"addArchivesAction", "Ctrl+O"}, {"hideAction", "Ctrl+H"}, {"quitAction", "Ctrl+Q"}};
        for (const QPair<QString, QString>& item : shortcuts) {
            QAction* action = m_window->findChild<QAction*>(item.first);
            QVERIFY2(action && file->actions().contains(action), qPrintable(item.first));
            QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), item.second);
        }
        // Quit is the last entry of the File menu, and About is the last of Help.
        QCOMPARE(file->actions().last()->objectName(), QStringLiteral("quitAction"));
        QAction* guide = m_window->findChild<QAction*>(QStringLiteral("userGuideAction"));
        QVERIFY(help->actions().contains(guide));
        QCOMPARE(guide->shortcut().toString(QKeySequence::PortableText), QStringLiteral("F1"));
        QAction* about = m_window->findChild<QAction*>(QStringLiteral("aboutAction"));
        QCOMPARE(help->actions().last(), about);
        QCOMPARE(about->text(), QStringLiteral("About Velquist"));
    }

    // A screen large enough keeps 900x600, even at 1000x667; the 800x600 screen gets 720x540, nine
    // tenths of each side; an empty rectangle keeps the default.
    void filePanelSizes_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("size");
        QTest::newRow("full HD") << QRect(0, 0, 1920, 1040) << QSize(900, 600);
        QTest::newRow("just large enough") << QRect(0, 0, 1000, 667) << QSize(900, 600);
        QTest::newRow("small screen") << QRect(0, 0, 800, 600) << QSize(720, 540);
        QTest::newRow("unknown screen") << QRect() << QSize(900, 600);
    }
    void filePanelSizes() {
        QFETCH(QRect, screen);
        QTEST(FilePanelSize(screen), "size");
    }

    // Both panels open at that size, in the folder used last (kept over
    // launches in the user defaults), and fall back when it is gone.
    void panelsOpenLargeWhereTheUserLeftThem() {
        AlertRecorder alerts;  // the chosen file is no archive: its load fails
        // The expected size for this window's screen comes from the same function, fed its
        // available geometry.
        const QSize expected = FilePanelSize(m_window->screen()->availableGeometry());
        QTemporaryDir chosen;
        const QString archive = chosen.filePath(QStringLiteral("x.olm"));
        // Creates an empty x.olm for the open panel to accept.
        QFile(archive).open(QIODevice::WriteOnly);
        OpenDatabaseWindowController* open = m_window->openDatabaseWindowController();
        open->clickLoadMailDatabase();
        QVERIFY(open->panel());
        QCOMPARE(open->panel()->size(), expected);
        open->panel()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(archive);
        QMetaObject::invokeMethod(open->panel(), "accept");
        QTRY_VERIFY(!open->panel());
        // The load of the empty file still has to end before the panel can be opened again.
        QVERIFY(WaitForLoading(m_window->storeContentViewController()));
        open->clickLoadMailDatabase();
        // The open panel now starts in the folder of the file chosen last, and that folder is what
        // RememberedArchiveFolder reports.
        QCOMPARE(open->panel()->directory().absolutePath(), chosen.path());
        open->panel()->reject();
        QTRY_VERIFY(!open->panel());
        QCOMPARE(RememberedArchiveFolder(), chosen.path());

        m_window->folderViewController()->addStoreToFolderView(m_store);
        // Writes the output folder straight into the user defaults under lastOutputFolder, as an
        // earlier launch would have left it.
        UserDefaults::standard().setObject(chosen.path(), QStringLiteral("lastOutputFolder"));
        MainWindowController* controller = m_window->mainWindowController();
        controller->startExport();
        QVERIFY(controller->savePanel());
        QCOMPARE(controller->savePanel()->size(), expected);
        QCOMPARE(controller->savePanel()->directory().absolutePath(), chosen.path());
        controller->savePanel()->reject();
        QTRY_VERIFY(!controller->savePanel());

        const QString gone = chosen.path();
        // Once the folder is deleted, the output folder falls back to some other folder that
        // exists, and the archive folder falls back to the home folder.
        chosen.remove();
        QVERIFY(RememberedOutputFolder() != gone);
        QVERIFY(QFileInfo(RememberedOutputFolder()).isDir());
        QCOMPARE(RememberedArchiveFolder(), QDir::homePath());
    }

    void everyControlHasAName() {
        QStringList unnamed;
        for (QWidget* widget : m_window->findChildren<QWidget*>()) {
            // Only buttons, combo boxes, line edits and item views count as controls.
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                                 qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget);
            // The combo box's own list and the dialogs' insides are Qt's.
            if (!control || widget->objectName().startsWith(QLatin1String("qt_")) ||
                qobject_cast<QComboBox*>(widget->parentWidget()) || widget->window() != m_window.get())
                continue;
            // The class name is collected, so the failure message lists every unnamed control at
            // once.
            if (widget->objectName().isEmpty()) unnamed << QString::fromLatin1(widget->metaObject()->className());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        // Every action, apart from separators and actions that open a submenu, must also have an
        // object name; the failure prints its text.
        for (QAction* action : m_window->findChildren<QAction*>())
            if (!action->isSeparator() && !action->menu())
                QVERIFY2(!action->objectName().isEmpty(), qPrintable(action->text()));
    }

private:
    // Owns the window for one test; init replaces it and cleanup resets it.
    std::unique_ptr<MainWindow> m_window;
    // The fake store made in init; tests add it to the folder view when they need it.
    boost::shared_ptr<FakeStore> m_store;
};

// QTEST_MAIN provides main() for the test. The class is declared in this .cpp, so the moc file
// included below has to be built into it.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
