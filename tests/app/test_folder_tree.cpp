// The folder tree over stores made in memory: check boxes, the tri-state
// kind filters, Alt-click, hidden empty folders, header rows and their close
// boxes, and the selection that a conversion would take.
#include <QCheckBox>
#include <QPainter>
#include <QtTest>

#include <boost/make_shared.hpp>

#include "CheckBoxWithImageCell.h"
#include "FolderNodeData.h"
#include "FolderOutlineView.h"
#include "FolderTreeModel.h"
#include "FolderViewController.h"
#include "Images.h"
#include "MainWindow.h"
#include "StoreContentViewController.h"
#include "app_test_support.h"
#include "assets/AssetKinds.h"

using namespace app_test;
using namespace KorvaneMIMEEngineCommon;

namespace {

// An archive of every folder kind:
//   Mail (group) / Inbox 3, Sent 2, Address Book (generic, uncounted) / Contacts 4
//   Calendar 5, Tasks 1, Notes 2, Other 0 / Kept 3, Empty 0, Uncounted ?
boost::shared_ptr<FakeStore> MakeStoreOfEveryKind(const std::string& path, const std::wstring& name) {
    boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
    store->populate = [](FakeStore& s) {
        boost::shared_ptr<velquist_test::TestFolder> root = s.Root();
        boost::shared_ptr<velquist_test::TestFolder> mail = AddFolder(root, L"Mail", FolderTypeGroup, -1);
        AddFolder(mail, L"Inbox", FolderTypeMail, 3);
        AddFolder(mail, L"Sent", FolderTypeMail, 2);
        boost::shared_ptr<velquist_test::TestFolder> book = AddFolder(mail, L"Address Book", FolderTypeGeneric, -1);
        AddFolder(book, L"Contacts", FolderTypeContacts, 4);
        AddFolder(root, L"Calendar", FolderTypeCalendar, 5);
        AddFolder(root, L"Tasks", FolderTypeTasks, 1);
        AddFolder(root, L"Notes", FolderTypeNotes, 2);
        boost::shared_ptr<velquist_test::TestFolder> other = AddFolder(root, L"Other", FolderTypeOther, 0);
        AddFolder(other, L"Kept", FolderTypeMail, 3);
        AddFolder(root, L"Empty", FolderTypeMail, 0);
        AddFolder(root, L"Uncounted", FolderTypeMail, -1);
    };
    store->OpenSimply();
    return store;
}

// Two mail folders and nothing else.
boost::shared_ptr<FakeStore> MakeMailStore(const std::string& path, const std::wstring& name) {
    boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
    store->populate = [](FakeStore& s) {
        AddFolder(s.Root(), L"Inbox", FolderTypeMail, 3);
        AddFolder(s.Root(), L"Sent", FolderTypeMail, 2);
    };
    store->OpenSimply();
    return store;
}

QStringList SelectedNames(StoreContentViewController* controller) {
    QStringList names;
    for (const std::shared_ptr<ITreeNodeData>& data : controller->getSelectedItems())
        names << data->attributedDescription().name;
    return names;
}

QStringList Filters(FolderViewController* folders) {
    QStringList values;
    for (int filter = 0; filter < KindFilterCount; ++filter) values << QString::number(folders->kindFilter(filter));
    return values;
}

// Clicks where the row's check box is drawn.
void ClickCheckBox(FolderOutlineView* view, TreeNode* node, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QRect row = view->visualRect(view->model() ? static_cast<FolderTreeModel*>(view->model())->indexForNode(node)
                                                     : QModelIndex());
    QVERIFY(row.isValid());
    const QPoint at(row.left() + row.height() / 2, row.center().y());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at);
}

}  // namespace

class FolderTreeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
    }

    void init() {
        m_window = ShowMainWindow();
        QVERIFY(m_window);
    }
    void cleanup() {
        m_window.reset();
        m_stores.clear();
    }

    void aNewArchiveIsTickedAndExpandedEverywhere() {
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(keep(MakeMailStore("/archives/a.olm", L"a.olm")));
        folders->setShowHeaderRows(true);
        QCOMPARE(TreeRows(folders), QStringList({"a.olm|9|?|1", "  Inbox|4|3|1", "  Sent|4|2|1"}));
        FolderOutlineView* view = m_window->folderView();
        QVERIFY(view->isExpanded(folders->model()->indexForNode(FindNode(folders, {"a.olm"}))));
        QCOMPARE(Filters(folders), QStringList({"1", "-2", "-2", "-2", "-2"}));
        QVERIFY(folders->hasFoldersOfKind(EmailsFilter));
        QVERIFY(!folders->hasFoldersOfKind(TasksFilter));
        QVERIFY(!folders->hasFoldersOfKind(NotesFilter));
        QVERIFY(folders->hasOpenedStores());
        QVERIFY(folders->hasSelectedFolders());
    }

    void kindFiltersFollowTheBoxesAndSetThem() {
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(keep(MakeMailStore("/archives/a.olm", L"a.olm")));
        folders->setShowHeaderRows(true);
        TreeNode* inbox = FindNode(folders, {"a.olm", "Inbox"});
        TreeNode* sent = FindNode(folders, {"a.olm", "Sent"});

        folders->checkBoxClicked(inbox, false, false);
        QCOMPARE(folders->kindFilter(EmailsFilter), int(KindFilterMixed));
        folders->setKindFilter(EmailsFilter, KindFilterAll);
        QVERIFY(inbox->nodeData()->isSelected() && sent->nodeData()->isSelected());
        folders->setKindFilter(EmailsFilter, KindFilterNone);
        QVERIFY(!inbox->nodeData()->isSelected() && !sent->nodeData()->isSelected());
        QVERIFY(!folders->hasSelectedFolders());

        // Clicked into the mixed state: all when none was selected...
        folders->setKindFilter(EmailsFilter, KindFilterMixed);
        QTRY_COMPARE(folders->kindFilter(EmailsFilter), int(KindFilterAll));
        QVERIFY(inbox->nodeData()->isSelected() && sent->nodeData()->isSelected());
        // ...and none when all were.
        folders->setKindFilter(EmailsFilter, KindFilterMixed);
        QTRY_COMPARE(folders->kindFilter(EmailsFilter), int(KindFilterNone));
        QVERIFY(!inbox->nodeData()->isSelected() && !sent->nodeData()->isSelected());
    }

    void theFilterBoxesOfTheWindowShowAndSetTheFilters() {
        FolderViewController* folders = m_window->folderViewController();
        QCheckBox* emails = m_window->findChild<QCheckBox*>(QStringLiteral("emailsFilterCheckBox"));
        QCheckBox* tasks = m_window->findChild<QCheckBox*>(QStringLiteral("tasksFilterCheckBox"));
        QVERIFY(!emails->isEnabled());
        folders->addStoreToFolderView(keep(MakeMailStore("/archives/a.olm", L"a.olm")));
        QVERIFY(emails->isEnabled());
        QVERIFY(!tasks->isEnabled());
        QCOMPARE(emails->checkState(), Qt::Checked);
        folders->checkBoxClicked(FindNode(folders, {"a.olm", "Inbox"}), false, false);
        QCOMPARE(emails->checkState(), Qt::PartiallyChecked);
        emails->click();  // mixed -> all
        QCOMPARE(emails->checkState(), Qt::Checked);
        QCOMPARE(folders->kindFilter(EmailsFilter), int(KindFilterAll));
        emails->click();  // all -> none
        QCOMPARE(folders->kindFilter(EmailsFilter), int(KindFilterNone));
        emails->click();  // none -> the mixed click, which selects all
        QTRY_COMPARE(emails->checkState(), Qt::Checked);
        QVERIFY(FindNode(folders, {"a.olm", "Inbox"})->nodeData()->isSelected());
    }

    // Ctrl is this platform's modifier (window managers keep Alt+click for
    // themselves); Alt still works where it gets through.
    void plainClickTakesTheSubtreeCtrlClickTheFolderOnly_data() {
        QTest::addColumn<int>("modifier");
        QTest::newRow("Ctrl-click") << int(Qt::ControlModifier);
        QTest::newRow("Alt-click") << int(Qt::AltModifier);
    }

    void plainClickTakesTheSubtreeCtrlClickTheFolderOnly() {
        QFETCH(int, modifier);
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(keep(MakeStoreOfEveryKind("/archives/every.olm", L"every.olm")));
        folders->setShowHeaderRows(true);
        FolderOutlineView* view = m_window->folderView();
        TreeNode* mail = FindNode(folders, {"every.olm", "Mail"});
        TreeNode* book = FindNode(folders, {"every.olm", "Mail", "Address Book"});
        TreeNode* contacts = FindNode(folders, {"every.olm", "Mail", "Address Book", "Contacts"});

        ClickCheckBox(view, book, Qt::KeyboardModifiers(modifier));
        QVERIFY(!book->nodeData()->isSelected());
        QVERIFY(contacts->nodeData()->isSelected());
        QCOMPARE(folders->kindFilter(ContactsFilter), int(KindFilterAll));

        ClickCheckBox(view, mail);
        for (TreeNode* node : {mail, book, contacts}) QVERIFY(!node->nodeData()->isSelected());
        // The contacts below went with it, and their filter says so.
        QCOMPARE(folders->kindFilter(ContactsFilter), int(KindFilterNone));
        QCOMPARE(folders->kindFilter(CalendarsFilter), int(KindFilterAll));

        // Clicking the label toggles as well; the tooltip tells of Ctrl.
        QCOMPARE(folders->toolTipForNode(mail),
                 QStringLiteral("Ctrl + click (or Ctrl + Space) to exclude subfolders from selection."));
        QCOMPARE(folders->toolTipForNode(contacts), QString());
        const QModelIndex index = folders->model()->indexForNode(mail);
        const QRect row = view->visualRect(index);
        const QRect toggle = view->cell()->toggleRect(row, index, view->font());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(toggle.right() - 2, row.center().y()));
        for (TreeNode* node : {mail, book, contacts}) QVERIFY(node->nodeData()->isSelected());
        // Beyond the label, nothing.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.right() - 45, row.center().y()));
        QVERIFY(mail->nodeData()->isSelected());

        // The keyboard: Space with the modifier ticks the current folder
        // alone, Space alone its subtree.
        view->setFocus();
        view->setCurrentIndex(folders->model()->indexForNode(book));
        QTest::keyClick(view, Qt::Key_Space, Qt::KeyboardModifiers(modifier));
        QVERIFY(!book->nodeData()->isSelected());
        QVERIFY(contacts->nodeData()->isSelected());
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(book->nodeData()->isSelected() && contacts->nodeData()->isSelected());
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(!book->nodeData()->isSelected() && !contacts->nodeData()->isSelected());
    }

    // The filters are worked out for all kinds in one walk; each must still
    // be the tri-state of its kind over the shown folders, as the per-kind
    // answer gives it, through mixed, generic and hidden folders.
    void eachKindFilterIsItsKindsTriState() {
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(keep(MakeStoreOfEveryKind("/archives/every.olm", L"every.olm")));
        auto perKind = [folders] {
            QStringList values;
            for (int filter = 0; filter < KindFilterCount; ++filter)
                values << QString::number(folders->getSelectedForTreeNode(nullptr, FolderTypeOfKindFilter(filter)));
            return values;
        };
        QCOMPARE(Filters(folders), perKind());
        folders->checkBoxClicked(FindNode(folders, {"every.olm", "Mail", "Inbox"}), false, false);
        QCOMPARE(Filters(folders), QStringList({"-1", "1", "1", "1", "1"}));
        QCOMPARE(Filters(folders), perKind());
        folders->checkBoxClicked(FindNode(folders, {"every.olm", "Mail", "Address Book"}), false, true);
        QCOMPARE(Filters(folders), perKind());
        folders->setIgnoreEmptyFolders(true);
        folders->checkBoxClicked(FindNode(folders, {"every.olm", "Calendar"}), false, false);
        QCOMPARE(Filters(folders), perKind());
        folders->checkBoxClicked(FindNode(folders, {"every.olm", "Mail"}), false, false);
        QCOMPARE(Filters(folders), QStringList({"-1", "0", "0", "1", "1"}));
        QCOMPARE(Filters(folders), perKind());
        // Every shown mail folder unticked: the hidden, still ticked "Empty"
        // does not count.
        folders->checkBoxClicked(FindNode(folders, {"every.olm", "Other"}), false, false);
        folders->checkBoxClicked(FindNode(folders, {"every.olm", "Uncounted"}), false, false);
        QVERIFY(FindNode(folders, {"every.olm", "Empty"})->nodeData()->isSelected());
        QCOMPARE(Filters(folders), QStringList({"0", "0", "0", "1", "1"}));
        QCOMPARE(Filters(folders), perKind());
    }

    void everyFolderKindIsShownAndSelected() {
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(keep(MakeStoreOfEveryKind("/archives/every.olm", L"every.olm")));
        folders->setShowHeaderRows(true);
        QCOMPARE(TreeRows(folders), QStringList({"every.olm|9|?|1", "  Calendar|1|5|1", "  Empty|4|0|1", "  Mail|8|?|1",
                                                 "    Address Book|4|?|1", "      Contacts|2|4|1", "    Inbox|4|3|1",
                                                 "    Sent|4|2|1", "  Notes|5|2|1", "  Other|3|0|1", "    Kept|4|3|1",
                                                 "  Tasks|6|1|1", "  Uncounted|4|?|1"}));
        QCOMPARE(Filters(folders), QStringList({"1", "1", "1", "1", "1"}));
        QCOMPARE(SelectedNames(m_window->storeContentViewController()),
                 QStringList({"Calendar", "Empty", "Mail", "Address Book", "Contacts", "Inbox", "Sent", "Notes",
                              "Other", "Kept", "Tasks", "Uncounted"}));
    }

    void hidingEmptyFoldersKeepsWhatMayHoldItems() {
        FolderViewController* folders = m_window->folderViewController();
        folders->addStoreToFolderView(keep(MakeStoreOfEveryKind("/archives/every.olm", L"every.olm")));
        folders->setShowHeaderRows(true);
        QCheckBox* hide = m_window->findChild<QCheckBox*>(QStringLiteral("hideEmptyFoldersCheckBox"));
        hide->click();
        QVERIFY(folders->ignoreEmptyFolders());
        // Only "Empty" goes: "Other" holds nothing itself but "Kept" does,
        // and what has not been counted may hold items.
        QCOMPARE(TreeRows(folders),
                 QStringList({"every.olm|9|?|1", "  Calendar|1|5|1", "  Mail|8|?|1", "    Address Book|4|?|1",
                              "      Contacts|2|4|1", "    Inbox|4|3|1", "    Sent|4|2|1", "  Notes|5|2|1",
                              "  Other|3|0|1", "    Kept|4|3|1", "  Tasks|6|1|1", "  Uncounted|4|?|1"}));
        QCOMPARE(SelectedNames(m_window->storeContentViewController()),
                 QStringList({"Calendar", "Mail", "Address Book", "Contacts", "Inbox", "Sent", "Notes", "Kept", "Tasks",
                              "Uncounted"}));
        // Rows below a hidden folder stay expanded when it shows again.
        hide->click();
        QCOMPARE(TreeRows(folders).size(), 13);
        QVERIFY(m_window->folderView()->isExpanded(
            folders->model()->indexForNode(FindNode(folders, {"every.olm", "Mail", "Address Book"}))));
    }

    void headerRowsAndTheirCloseBoxes() {
        FolderViewController* folders = m_window->folderViewController();
        FolderOutlineView* view = m_window->folderView();
        folders->addStoreToFolderView(keep(MakeMailStore("/archives/a.olm", L"a.olm")));
        folders->addStoreToFolderView(keep(MakeMailStore("/archives/b.olm", L"b.olm")));
        folders->setShowHeaderRows(true);
        TreeNode* a = FindNode(folders, {"a.olm"});
        TreeNode* bInbox = FindNode(folders, {"b.olm", "Inbox"});
        folders->checkBoxClicked(bInbox, false, false);

        QVERIFY(folders->isHeaderRow(a));
        QCOMPARE(folders->rowHeight(a), 36);
        QCOMPARE(folders->rowHeight(bInbox), 22);
        QCOMPARE(view->visualRect(folders->model()->indexForNode(a)).height(), 36);
        QCOMPARE(folders->toolTipForNode(a), QStringLiteral("/archives/a.olm"));
        QCOMPARE(folders->iconForNode(a).size(), QSize(24, 24));
        QCOMPARE(folders->iconForNode(bInbox).size(), QSize(18, 18));
        QVERIFY(!SelectedNames(m_window->storeContentViewController()).contains(QStringLiteral("a.olm")));

        // A click on the header beside the close box does nothing.
        const QRect row = view->visualRect(folders->model()->indexForNode(a));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.left() + 10, row.center().y()));
        QCOMPARE(folders->rootNode()->numberOfChildren(), 2);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          CheckBoxWithImageCell::closeBoxRect(row).center());
        QCOMPARE(TreeRows(folders), QStringList({"b.olm|9|?|1", "  Inbox|4|3|0", "  Sent|4|2|1"}));
        QVERIFY(folders->hasOpenedStores());
        folders->checkBoxClicked(FindNode(folders, {"b.olm"}), false, false);
        QVERIFY(!folders->hasOpenedStores());
        QCOMPARE(folders->model()->rowCount(), 0);
    }

    // Names come from the archive: a right-to-left override, a line
    // separator or an escape sequence in one is shown as its escape, not
    // obeyed.
    void archiveNamesAreShownEscaped() {
        FolderViewController* folders = m_window->folderViewController();
        boost::shared_ptr<FakeStore> store =
            boost::make_shared<FakeStore>("/archives/b\u202Ec\u2029.olm", L"b\u202Ec\u2029.olm");
        store->populate = [](FakeStore& s) {
            AddFolder(s.Root(), L"invoice \u202Etxt.exe", FolderTypeMail, 1);
            AddFolder(s.Root(), L"one\u2028two", FolderTypeMail, 1);
            AddFolder(s.Root(), L"red\x1B[31m\u2066", FolderTypeMail, 1);
        };
        store->OpenSimply();
        folders->addStoreToFolderView(keep(store));
        folders->setShowHeaderRows(true);
        QCOMPARE(TreeRows(folders), QStringList({"b\\u202Ec\\u2029.olm|9|?|1", "  invoice \\u202Etxt.exe|4|1|1",
                                                 "  one\\u2028two|4|1|1", "  red\\x1B[31m\\u2066|4|1|1"}));
        QCOMPARE(m_window->storeContentViewController()->getTooltipForStore(store),
                 QStringLiteral("/archives/b\\u202Ec\\u2029.olm"));
    }

    void folderIconsByKind() {
        StoreContentViewController* stores = m_window->storeContentViewController();
        const QPair<int, QString> expected[] = {
            {FolderTypeCalendar, "Calendar.png"}, {FolderTypeContacts, "Contact.png"},
            {FolderTypeMail, "Folder.png"},       {FolderTypeGeneric, "AssetFolder.png"},
            {FolderTypeGroup, "FolderGroup.png"}, {FolderTypeStoreRoot, "Outlook2015Logo.png"},
            {FolderTypeOther, "Folder.png"},      {FolderTypeTasks, "Folder.png"}};
        for (const QPair<int, QString>& pair : expected) {
            QCOMPARE(stores->getFolderIconNameForFolderType(pair.first, StoreTypeOLMArchive), pair.second);
            QVERIFY2(!ImageNamed(pair.second, QSize(18, 18)).isNull(), qPrintable(pair.second));
        }
        QVERIFY(ImageNamed(QStringLiteral("Missing.png"), QSize(18, 18)).isNull());

        // Darkening touches only what is drawn.
        QPixmap half(2, 1);
        half.fill(Qt::transparent);
        {
            QPainter painter(&half);
            painter.fillRect(0, 0, 1, 1, Qt::white);
        }
        const QImage dark = DarkenedImage(half, 0.2).toImage();
        QVERIFY(qRed(dark.pixel(0, 0)) < 255 && qAlpha(dark.pixel(0, 0)) == 255);
        QCOMPARE(qAlpha(dark.pixel(1, 0)), 0);
    }

    void sizeTexts_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0 BYTES";
        QTest::newRow("1") << 1.0 << "1 BYTES";
        QTest::newRow("500") << 500.0 << "0.5 KB";
        QTest::newRow("1024") << 1024.0 << "1.0 KB";
        QTest::newRow("1536") << 1536.0 << "1.5 KB";
        QTest::newRow("1048576") << 1048576.0 << "1.0 MB";
        QTest::newRow("beyond TB") << 3.0 * 1024 * 1024 * 1024 * 1024 * 1024 << "3072.0 TB";
    }
    void sizeTexts() {
        QFETCH(double, bytes);
        QTEST(FileSizeToString(bytes), "text");
    }

private:
    // The window's store list owns the stores it loads; these are held here.
    boost::shared_ptr<FakeStore> keep(boost::shared_ptr<FakeStore> store) {
        m_stores.push_back(store);
        return store;
    }

    std::unique_ptr<MainWindow> m_window;
    std::vector<boost::shared_ptr<FakeStore>> m_stores;
};

QTEST_MAIN(FolderTreeTest)
#include "test_folder_tree.moc"
