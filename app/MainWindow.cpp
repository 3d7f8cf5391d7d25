#include "MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "AppDelegate.h"
#include "AppStateData.h"
#include "Controls.h"
#include "FeedbackViewController.h"
#include "FolderOutlineView.h"
#include "FolderViewController.h"
#include "Images.h"
#include "KVAppInfo.h"
#include "LicenseAgreementController.h"
#include "LoadingProgressController.h"
#include "MainWindowController.h"
#include "OpenDatabaseWindowController.h"
#include "ProgressViewController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "StoreContentViewController.h"
#include "output/OutputFormats.h"

namespace {

Qt::CheckState CheckStateOfFilter(int value) {
    if (value == KindFilterAll) return Qt::Checked;
    if (value == KindFilterMixed) return Qt::PartiallyChecked;
    return Qt::Unchecked;
}

int FilterOfCheckState(Qt::CheckState state) {
    if (state == Qt::Checked) return KindFilterAll;
    if (state == Qt::PartiallyChecked) return KindFilterMixed;
    return KindFilterNone;
}

QLabel* SectionLabel(const QString& text, QWidget* parent) {
    QLabel* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// m_folderView is built from m_folderViewController, so that member must be declared, and
// therefore constructed, after the controller.
MainWindow::MainWindow()
    : m_appStateData(new AppStateData(this, this)),
      m_appDelegate(new AppDelegate(this)),
      m_mainWindowController(new MainWindowController(this)),
      m_storeContentViewController(new StoreContentViewController(this)),
      m_folderViewController(new FolderViewController(this)),
      m_loadingProgressController(new LoadingProgressController(this)),
      m_openDatabaseWindowController(new OpenDatabaseWindowController(this)),
      m_licenseAgreementController(new LicenseAgreementController(this)),
      m_folderView(new FolderOutlineView(m_folderViewController, this)),
      m_progressViewController(new ProgressViewController(this)),
      m_reportWindowController(new ReportWindowController(this)),
      m_feedbackViewController(new FeedbackViewController(this)) {
    // Builds and runs the converter's main window. The constructor creates every controller as a
    // child of the window and wires them to each other. It then builds the options panel, lets the
    // main controller finish its setup, and lays out the header, folder outline and options. Panel
    // widgets are bound both ways to the folder and store-content controllers through signals:
    // state flows from controller to widget, and clicks flow back. The window watches the loading
    // and converting sheets to disable the workflow while either shows, and closeEvent defers to
    // the main controller while a job runs.
    setObjectName(QStringLiteral("mainWindow"));

    // The cross-links are set only after every controller exists, because several refer to each
    // other in both directions, such as the folder view controller and the store content
    // controller.
    m_folderViewController->setFolderView(m_folderView);
    m_folderViewController->setStoreViewDelegate(m_storeContentViewController);
    m_storeContentViewController->setFolderViewController(m_folderViewController);
    m_storeContentViewController->setLoadingProgressController(m_loadingProgressController);
    m_openDatabaseWindowController->setWorkflowStepCompletionHandler(m_mainWindowController);
    m_mainWindowController->setMainWindow(this);
    m_mainWindowController->setStoreContentViewController(m_storeContentViewController);
    m_mainWindowController->setOpenDatabaseWindowController(m_openDatabaseWindowController);
    m_mainWindowController->setLicenseAgreementController(m_licenseAgreementController);
    m_mainWindowController->setProgressViewController(m_progressViewController);
    m_mainWindowController->setReportWindowController(m_reportWindowController);
    m_mainWindowController->setFeedbackViewController(m_feedbackViewController);
    m_progressViewController->setWorkflowStepHandler(m_mainWindowController);
    m_reportWindowController->setWorkflowStepHandler(m_mainWindowController);

    // The controller's names and titles are set once its outlets exist and
    // before the header and menus show them.
    QWidget* options = buildOptions();
    m_mainWindowController->awakeFromNib();
    QWidget* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->addWidget(buildHeader());
    QHBoxLayout* body = new QHBoxLayout();
    // Stretch 1 gives all spare width to the folder outline; the options panel keeps its fixed 260
    // pixels.
    body->addWidget(m_folderView, 1);
    body->addWidget(options);
    layout->addLayout(body, 1);
    setCentralWidget(central);
    // Fitted as the file panels are: on a small screen a window of the full
    // size would leave "Add Archives..." and the merge options beyond the edge.
    const QScreen* shownOn = screen();
    // screen() can be null before the window is placed, in which case FilePanelSize gets an empty
    // rectangle.
    resize(FilePanelSize(shownOn ? shownOn->availableGeometry() : QRect()));
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    // The window's context object drops this connection if the window goes first; each loading
    // start and end replaces or clears the status text.
    connect(m_storeContentViewController, &StoreContentViewController::folderLoadingChanged, this,
            [this](bool loading) {
                if (loading)
                    statusBar()->showMessage(tr("Loading archives..."));
                else
                    statusBar()->clearMessage();
            });

    buildMenus();
    // The loading and converting sheets leave the window's title bar, and so
    // its close button, to the window manager and block only the workflow.
    m_loadingProgressController->progressWindow()->installEventFilter(this);
    m_progressViewController->progressWindowDetailed()->installEventFilter(this);
}

// These run in the destructor body, before ~QObject deletes the child controllers, so jobs stop
// while every controller they call still exists.
MainWindow::~MainWindow() {
    // Loading and export jobs call back into these controllers; they end first.
    m_progressViewController->shutdown();
    m_storeContentViewController->shutdown();
}

QWidget* MainWindow::buildHeader() {
    QWidget* header = new QWidget(this);
    header->setObjectName(QStringLiteral("headerPanel"));
    QHBoxLayout* layout = new QHBoxLayout(header);
    layout->setContentsMargins(4, 4, 4, 8);

    URLImageView* logo = new URLImageView(header);
    logo->setObjectName(QStringLiteral("productLogo"));
    logo->setPixmap(ImageNamed(QStringLiteral("Outlook2015Logo.png"), QSize(48, 48)));
    // The logo links to the product's web site, built from the fixed domain, and shows that
    // address as its tooltip.
    logo->setURLString(QStringLiteral("https://") + QString::fromStdString(KVAppInfo().GetWebDomain()));
    logo->setToolTip(logo->URLString());
    layout->addWidget(logo);

    QVBoxLayout* titles = new QVBoxLayout();
    // appName() is ready here because awakeFromNib has already run in the constructor.
    QLabel* title = new QLabel(m_mainWindowController->appName(), header);
    title->setObjectName(QStringLiteral("productNameLabel"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    QLabel* subtitle = new QLabel(tr("Converts Outlook for Mac archives for Apple Mail, Outlook, Thunderbird "
                                     "and other mail programs."),
                                  header);
    subtitle->setObjectName(QStringLiteral("productSubtitleLabel"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    layout->addLayout(titles, 1);

    QPushButton* add = new QPushButton(tr("Add Archives..."), header);
    add->setObjectName(QStringLiteral("addArchivesButton"));
    add->setToolTip(tr("Choose Outlook for Mac archives (.olm) to convert"));
    // The header button and the File menu's Add Archives action call the same slot.
    connect(add, &QPushButton::clicked, m_openDatabaseWindowController,
            &OpenDatabaseWindowController::clickLoadMailDatabase);
    layout->addWidget(add, 0, Qt::AlignVCenter);
    return header;
}

QWidget* MainWindow::buildOptions() {
    QFrame* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("optionsPanel"));
    panel->setFixedWidth(260);
    QVBoxLayout* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 0, 0, 0);

    layout->addWidget(SectionLabel(tr("Include"), panel));
    // Both arrays are indexed by the filter value, so their entries must follow the order of the
    // KindFilter values, 0 to KindFilterCount - 1.
    static const char* const kFilterTexts[KindFilterCount] = {"Emails", "Contacts", "Calendars", "Tasks", "Notes"};
    static const char* const kFilterNames[KindFilterCount] = {"emailsFilterCheckBox", "contactsFilterCheckBox",
                                                              "calendarsFilterCheckBox", "tasksFilterCheckBox",
                                                              "notesFilterCheckBox"};
    for (int filter = 0; filter < KindFilterCount; ++filter) {
        QCheckBox* box = new QCheckBox(tr(kFilterTexts[filter]), panel);
        box->setObjectName(QLatin1String(kFilterNames[filter]));
        // Tristate so a box can show PartiallyChecked when the controller reports a mixed filter.
        box->setTristate(true);
        // A box stays disabled until the controller reports folders of its kind.
        box->setEnabled(false);
        layout->addWidget(box);
        // clicked, not stateChanged, so only user clicks reach the controller; updates coming from
        // the controller do not echo back.
        connect(box, &QCheckBox::clicked, this, [this, box, filter] {
            m_folderViewController->setKindFilter(filter, FilterOfCheckState(box->checkState()));
        });
        // The signal carries every filter's index, so each box ignores the others. The blocker
        // keeps the box's own signals quiet while it follows the controller; a value other than
        // All or Mixed shows as unchecked.
        connect(m_folderViewController, &FolderViewController::kindFilterChanged, box, [box, filter](int f, int v) {
            if (f != filter) return;
            const QSignalBlocker blocker(box);
            box->setCheckState(CheckStateOfFilter(v));
        });
        // The box's context drops the connection when the box is destroyed.
        connect(m_folderViewController, &FolderViewController::hasFoldersOfKindChanged, box,
                [box, filter](int f, bool has) {
                    if (f == filter) box->setEnabled(has);
                });
    }

    QCheckBox* hideEmpty = new QCheckBox(tr("Hide empty folders"), panel);
    hideEmpty->setObjectName(QStringLiteral("hideEmptyFoldersCheckBox"));
    hideEmpty->setToolTip(tr("Folders that hold nothing are neither shown nor converted."));
    hideEmpty->setVisible(!m_storeContentViewController->hideIgnoreEmptyFolders());
    // toggled, unlike clicked, forwards programmatic changes as well as user clicks.
    connect(hideEmpty, &QCheckBox::toggled, m_folderViewController, &FolderViewController::setIgnoreEmptyFolders);
    connect(m_storeContentViewController, &StoreContentViewController::hideIgnoreEmptyFoldersChanged, hideEmpty,
            [hideEmpty](bool hide) { hideEmpty->setVisible(!hide); });
    layout->addSpacing(6);
    layout->addWidget(hideEmpty);

    layout->addSpacing(14);
    layout->addWidget(SectionLabel(tr("Output format"), panel));
    QComboBox* format = new QComboBox(panel);
    format->setObjectName(QStringLiteral("outputFormatComboBox"));
    // Entries follow the order of OutputFormats(), so a combo index is a position in that list.
    for (const KorvaneMIMEEngineCommon::OutputFormat& info : KorvaneMIMEEngineCommon::OutputFormats())
        format->addItem(QString::fromWCharArray(info.displayName));
    layout->addWidget(format);

    QCheckBox* mergeContacts = new QCheckBox(tr("All contacts of a folder in one file"), panel);
    mergeContacts->setObjectName(QStringLiteral("mergeContactsCheckBox"));
    QCheckBox* mergeCalendar = new QCheckBox(tr("All events of a calendar in one file"), panel);
    mergeCalendar->setObjectName(QStringLiteral("mergeCalendarCheckBox"));
    // Member pointers let one loop give each merge box the same two-way binding: getter and setter
    // for the value, and a getter and change signal each for the value and the enabled state.
    struct Binding {
        QCheckBox* box;
        bool (StoreContentViewController::*value)() const;
        void (StoreContentViewController::*setValue)(bool);
        void (StoreContentViewController::*valueChanged)(bool);
        bool (StoreContentViewController::*enabled)() const;
        void (StoreContentViewController::*enabledChanged)(bool);
    };
    const Binding bindings[] = {
        {mergeContacts, &StoreContentViewController::mergeContacts, &StoreContentViewController::setMergeContacts,
         &StoreContentViewController::mergeContactsChanged, &StoreContentViewController::mergeContactsEnabled,
         &StoreContentViewController::mergeContactsEnabledChanged},
        {mergeCalendar, &StoreContentViewController::mergeCalendar, &StoreContentViewController::setMergeCalendar,
         &StoreContentViewController::mergeCalendarChanged, &StoreContentViewController::mergeCalendarEnabled,
         &StoreContentViewController::mergeCalendarEnabledChanged},
    };
    for (const Binding& binding : bindings) {
        // The box takes its first state before the connections exist, so this does not call the
        // setter back.
        binding.box->setChecked((m_storeContentViewController->*binding.value)());
        binding.box->setEnabled((m_storeContentViewController->*binding.enabled)());
        connect(binding.box, &QCheckBox::toggled, m_storeContentViewController, binding.setValue);
        // The two-way link ends after one round: setChecked with an unchanged value emits no
        // toggled.
        connect(m_storeContentViewController, binding.valueChanged, binding.box, &QCheckBox::setChecked);
        connect(m_storeContentViewController, binding.enabledChanged, binding.box, &QCheckBox::setEnabled);
        layout->addWidget(binding.box);
    }
    // Each change of format goes to all three controllers in this order.
    connect(format, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_mainWindowController->setOutputFormatIndex(index);
        m_progressViewController->setOutputFormatIndex(index);
        m_storeContentViewController->outputFormatChanged(index);
    });
    // Connecting fires nothing for the current index, so it is pushed once here: 0 when any format
    // exists, -1 for an empty list.
    m_mainWindowController->setOutputFormatIndex(format->currentIndex());
    m_progressViewController->setOutputFormatIndex(format->currentIndex());
    m_storeContentViewController->outputFormatChanged(format->currentIndex());

    // Kept for the PST size limit of a PST output; no format reads it now.
    QLineEdit* maxPSTSize = new QLineEdit(panel);
    maxPSTSize->setObjectName(QStringLiteral("maxPSTSizeTextField"));
    maxPSTSize->setVisible(false);
    m_mainWindowController->setMaxPSTSizeTextField(maxPSTSize);
    layout->addWidget(maxPSTSize);

    // The stretch keeps the Convert button at the bottom of the panel.
    layout->addStretch(1);
    QPushButton* convert = new QPushButton(tr("Convert"), panel);
    convert->setObjectName(QStringLiteral("convertButton"));
    convert->setDefault(true);
    // Enabled only once the folder controller reports opened stores, and disabled again when it
    // reports none.
    convert->setEnabled(false);
    convert->setMinimumHeight(32);
    connect(convert, &QPushButton::clicked, m_mainWindowController, &MainWindowController::clickConvert);
    connect(m_folderViewController, &FolderViewController::hasOpenedStoresChanged, convert, &QPushButton::setEnabled);
    layout->addWidget(convert);
    return panel;
}

// This platform's layout: the program's own items are File > Quit and
// Help > About (there is no application menu), F1 opens the help.
void MainWindow::buildMenus() {
    menuBar()->setObjectName(QStringLiteral("menuBar"));
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    // QKeySequence::Open follows the platform theme, usually Ctrl+O.
    m_addArchivesAction = file->addAction(tr("Add Archives..."), m_openDatabaseWindowController,
                                          &OpenDatabaseWindowController::clickLoadMailDatabase);
    m_addArchivesAction->setObjectName(QStringLiteral("addArchivesAction"));
    m_addArchivesAction->setShortcut(QKeySequence::Open);
    m_removeAllArchivesAction =
        file->addAction(tr("Remove All Archives"), m_folderViewController, &FolderViewController::removeAllStores);
    m_removeAllArchivesAction->setObjectName(QStringLiteral("removeAllArchivesAction"));
    file->addSeparator();
    // Hide here minimises the window, with Ctrl+H as its shortcut.
    QAction* hide = file->addAction(m_mainWindowController->hideTitle(), this, &QWidget::showMinimized);
    hide->setObjectName(QStringLiteral("hideAction"));
    hide->setShortcut(QKeySequence(tr("Ctrl+H")));
    // close() goes through closeEvent, which keeps the window open while a job runs.
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("quitAction"));
    // Spelt out: the platform theme decides QKeySequence::Quit, and some
    // themes have none.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Also from the loading and converting sheets, which are windows of
    // their own: quitting is what must still work while a job runs.
    quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* guide = help->addAction(tr("%1 Help").arg(m_mainWindowController->appName()), m_appDelegate,
                                     &AppDelegate::openUserGuide);
    guide->setObjectName(QStringLiteral("userGuideAction"));
    guide->setShortcut(QKeySequence(Qt::Key_F1));
    // Application-wide like Quit, so F1 also works while a sheet window is active.
    guide->setShortcutContext(Qt::ApplicationShortcut);
    help->addSeparator();
    QAction* apple = help->addAction(tr("Apple Mail Import Guide"), m_mainWindowController,
                                     &MainWindowController::openAppleImportGuide);
    apple->setObjectName(QStringLiteral("appleImportGuideAction"));
    QAction* thunderbird = help->addAction(tr("Thunderbird Import Guide"), m_mainWindowController,
                                           &MainWindowController::openTBImportGuide);
    thunderbird->setObjectName(QStringLiteral("thunderbirdImportGuideAction"));
    QAction* outlook = help->addAction(tr("Outlook Import Guide"), m_mainWindowController,
                                       &MainWindowController::openOutlookImportGuide);
    outlook->setObjectName(QStringLiteral("outlookImportGuideAction"));
    help->addSeparator();
    m_sendFeedbackAction =
        help->addAction(tr("Send Feedback..."), m_mainWindowController, &MainWindowController::sendFeedback);
    m_sendFeedbackAction->setObjectName(QStringLiteral("sendFeedbackAction"));
    // Hidden rather than disabled, and only set here, so it follows the controller's value at
    // build time.
    m_sendFeedbackAction->setVisible(!m_mainWindowController->feedbackHidden());
    help->addSeparator();
    QAction* about = help->addAction(m_mainWindowController->aboutTitle(), this, &MainWindow::showAbout);
    about->setObjectName(QStringLiteral("aboutAction"));
}

// Only non-spontaneous Show and Hide count, meaning those from the application's own show or hide
// calls rather than the window system's minimise or restore.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    QWidget* loading = m_loadingProgressController->progressWindow();
    QWidget* converting = m_progressViewController->progressWindowDetailed();
    if ((watched == loading || watched == converting) && !event->spontaneous() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        QWidget* other = watched == loading ? converting : loading;
        // The workflow is enabled only when neither sheet shows. If the loading sheet hides while
        // the converting one is still visible, the workflow stays disabled.
        setWorkflowEnabled(!(event->type() == QEvent::Show || other->isVisible()));
    }
    // Nothing is filtered out; each event still reaches the sheet.
    return QMainWindow::eventFilter(watched, event);
}

// Only the central widget and these three actions are switched, so Quit, Hide and the Help items
// keep working during a job.
void MainWindow::setWorkflowEnabled(bool enabled) {
    centralWidget()->setEnabled(enabled);
    for (QAction* action : {m_addArchivesAction, m_removeAllArchivesAction, m_sendFeedbackAction})
        action->setEnabled(enabled);
}

void MainWindow::showAbout() {
    KVAppInfo info;
    // The two-string arg fills %1 and %2 in one pass, so a name that contains "%2" is not
    // substituted again. A build date of 0 shows as the epoch's date.
    const QString text = tr("<b>%1</b><br>Version %2 (build %3)<br>Built %4<br><br>%5")
                             .arg(m_mainWindowController->appName(), QString::fromStdString(info.GetVersion()))
                             .arg(info.GetBuildNumber())
                             .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(info.GetBuildDate()).date()))
                             .arg(QString::fromStdString(info.GetWebDomain()));
    QMessageBox::about(this, m_mainWindowController->aboutTitle(), text);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Fires whenever the window gains activation, including when the user returns to it from one
    // of the sheet windows.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) m_mainWindowController->windowDidBecomeMain();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The first showing makes this the main window even where the window
    // system activates nothing by itself.
    if (m_shownOnce) return;
    m_shownOnce = true;
    // A zero-delay single shot runs after this show event returns to the event loop, and only on
    // the first showing.
    QTimer::singleShot(0, m_mainWindowController, &MainWindowController::windowDidBecomeMain);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // While a job runs the window stays until the job has ended cleanly.
    // Once it has, the window closes, also when the application's quit
    // closes every window first (a refusal there would stop the quit).
    if (m_mainWindowController->isJobRunning()) {
        event->ignore();
        m_mainWindowController->requestQuit(true);
        return;
    }
    QMainWindow::closeEvent(event);
    // The controller hears of the close only once the base handler has run and the close has not
    // been refused.
    m_mainWindowController->windowWillClose();
}
