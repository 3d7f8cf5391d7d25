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
#include "app_test_support.h"
#include "assets/AssetKinds.h"

using namespace app_test;
using namespace KorvaneMIMEEngineCommon;

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
    }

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
    void cleanup() {
        m_window.reset();
        m_store.reset();
    }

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
        folders->setKindFilter(EmailsFilter, KindFilterNone);
        folders->setKindFilter(ContactsFilter, KindFilterNone);
        m_window->mainWindowController()->clickConvert();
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
        QComboBox* format = m_window->findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"));
        format->setCurrentIndex(2);
        m_window->findChild<QCheckBox*>(QStringLiteral("mergeCalendarCheckBox"))->click();

        m_window->findChild<QAbstractButton*>(QStringLiteral("convertButton"))->click();
        QVERIFY(alerts.alerts.empty());
        AppStateData* state = AppStateData::getSingleton();
        const SelectedItemList selected = state->value(AppStateKey::SelectedItems).value<SelectedItemList>();
        QCOMPARE(selected.size(), 2);
        QCOMPARE(QString::fromStdWString(selected[0]->getFolder()->GetDisplayName(true)), QStringLiteral("Contacts"));
        QCOMPARE(state->value(AppStateKey::MergeContacts).toBool(), true);
        QCOMPARE(state->value(AppStateKey::MergeCalendar).toBool(), false);
        QCOMPARE(state->value(AppStateKey::TargetFormatKey).toInt(), 6);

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
        QMetaObject::invokeMethod(panel, "accept");
        QVERIFY(panel->isVisible());
        QCOMPARE(exports.count(), 0);

        name->setText(chosen.path());
        QMetaObject::invokeMethod(panel, "accept");
        QTRY_VERIFY(!controller->savePanel());
        QCOMPARE(exports.count(), 1);
        // The export ran into a new folder inside the chosen one.
        QTRY_VERIFY(m_window->reportWindowController()->reportWindow()->isVisible());
        QCOMPARE(state->value(AppStateKey::ExportPath).toString(), QDir(chosen.path()).filePath("Converted Data"));
        m_window->reportWindowController()->clickOk();
        m_window->feedbackViewController()->clickOk();

        // The next Convert of this launch opens where the last one ended.
        controller->clickConvert();
        QVERIFY(controller->savePanel());
        QCOMPARE(controller->savePanel()->directory().absolutePath(), chosen.path());
        controller->savePanel()->reject();
        QTRY_VERIFY(!controller->savePanel());
        QCOMPARE(exports.count(), 1);
        Workspace::setShared(nullptr);
    }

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
        QTEST(TargetFormatKeyForIndex(index), "number");
    }

    void theFormatDecidesWhetherTheMergeOptionsMayChange() {
        StoreContentViewController* stores = m_window->storeContentViewController();
        QComboBox* format = m_window->findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"));
        QCheckBox* mergeContacts = m_window->findChild<QCheckBox*>(QStringLiteral("mergeContactsCheckBox"));
        QCOMPARE(format->count(), 4);
        QCOMPARE(format->currentIndex(), 0);
        QVERIFY(!mergeContacts->isEnabled());
        QVERIFY(mergeContacts->isChecked());
        format->setCurrentIndex(2);
        QVERIFY(stores->mergeContactsEnabled() && stores->mergeCalendarEnabled());
        QVERIFY(mergeContacts->isEnabled());
        format->setCurrentIndex(3);  // keeps what the previous format set
        QVERIFY(mergeContacts->isEnabled());
        format->setCurrentIndex(1);
        QVERIFY(!stores->mergeContactsEnabled() && !stores->mergeCalendarEnabled());
        format->setCurrentIndex(3);
        QVERIFY(!mergeContacts->isEnabled());
        QVERIFY(stores->mergeContacts() && stores->mergeCalendar());
        QCOMPARE(m_window->mainWindowController()->outputFormatIndex(), 3);
    }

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

    void everyControlHasAName() {
        QStringList unnamed;
        for (QWidget* widget : m_window->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                                 qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget);
            // The combo box's own list and the dialogs' insides are Qt's.
            if (!control || widget->objectName().startsWith(QLatin1String("qt_")) ||
                qobject_cast<QComboBox*>(widget->parentWidget()) || widget->window() != m_window.get())
                continue;
            if (widget->objectName().isEmpty()) unnamed << QString::fromLatin1(widget->metaObject()->className());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        for (QAction* action : m_window->findChildren<QAction*>())
            if (!action->isSeparator() && !action->menu())
                QVERIFY2(!action->objectName().isEmpty(), qPrintable(action->text()));
    }

private:
    std::unique_ptr<MainWindow> m_window;
    boost::shared_ptr<FakeStore> m_store;
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
