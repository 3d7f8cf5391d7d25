/*
 * Declares the main window, which keeps one pointer to each controller and view its layout makes
 * and hands them out through const getters. The controller and view pointers have no in-class
 * initializer, so the constructor has to set every one of them before any getter is called. The
 * three action pointers and m_shownOnce do have defaults, so they start out null and false.
 */
#pragma once
// The main window and everything its layout makes: the controllers, the
// folder tree, the options and the menus, with their connections.
#include <QMainWindow>

// Forward declarations are enough here because the header only stores and returns pointers to
// these types.
class AppDelegate;
class QAction;
class AppStateData;
class FeedbackViewController;
class FolderOutlineView;
class FolderViewController;
class LicenseAgreementController;
class LoadingProgressController;
class MainWindowController;
class OpenDatabaseWindowController;
class ProgressViewController;
class ReportWindowController;
class StoreContentViewController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Each getter returns the stored pointer unchanged, and a caller gets whatever the constructor
    // assigned.
    AppStateData* appStateData() const { return m_appStateData; }
    AppDelegate* appDelegate() const { return m_appDelegate; }
    MainWindowController* mainWindowController() const { return m_mainWindowController; }
    StoreContentViewController* storeContentViewController() const { return m_storeContentViewController; }
    FolderViewController* folderViewController() const { return m_folderViewController; }
    LoadingProgressController* loadingProgressController() const { return m_loadingProgressController; }
    OpenDatabaseWindowController* openDatabaseWindowController() const { return m_openDatabaseWindowController; }
    LicenseAgreementController* licenseAgreementController() const { return m_licenseAgreementController; }
    FolderOutlineView* folderView() const { return m_folderView; }
    ProgressViewController* progressViewController() const { return m_progressViewController; }
    ReportWindowController* reportWindowController() const { return m_reportWindowController; }
    FeedbackViewController* feedbackViewController() const { return m_feedbackViewController; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    QWidget* buildHeader();
    QWidget* buildOptions();
    void showAbout();
    // While archives load or a conversion runs, everything that would start
    // another step is off; quitting, help and the guides stay.
    void setWorkflowEnabled(bool enabled);

    // These fields are read directly by the getters above, so leaving any of them unassigned would
    // make its getter return an indeterminate pointer.
    AppStateData* m_appStateData;
    AppDelegate* m_appDelegate;
    MainWindowController* m_mainWindowController;
    StoreContentViewController* m_storeContentViewController;
    FolderViewController* m_folderViewController;
    LoadingProgressController* m_loadingProgressController;
    OpenDatabaseWindowController* m_openDatabaseWindowController;
    LicenseAgreementController* m_licenseAgreementController;
    FolderOutlineView* m_folderView;
    ProgressViewController* m_progressViewController;
    ReportWindowController* m_reportWindowController;
    FeedbackViewController* m_feedbackViewController;
    // These stay null until something assigns them, so any use before that has to allow for null.
    QAction* m_addArchivesAction = nullptr;
    QAction* m_removeAllArchivesAction = nullptr;
    QAction* m_sendFeedbackAction = nullptr;
    bool m_shownOnce = false;
};
