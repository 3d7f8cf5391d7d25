#pragma once
// The end-user agreement sheet. Agreeing is remembered for good
// ("licenseAgreed"); disagreeing (or closing the sheet) ends the application
// without remembering anything.
#include <QObject>

class QPushButton;
class QWidget;
class Sheet;

class LicenseAgreementController : public QObject {
    Q_OBJECT
public:
    // The sheet belongs to mainWindow.
    explicit LicenseAgreementController(QWidget* mainWindow);

    Sheet* licenseAgreementWindow() const { return m_licenseAgreementWindow; }

    // Shows the sheet on the main window, unless it is showing already or
    // the user has just disagreed.
    void beginLicenseAgreement(QObject* sender);
    void agree();
    void disagree();

private:
    Sheet* m_licenseAgreementWindow;
    bool m_disagreed = false;  // the application is ending; no second asking
};

// The agreement's text, from the application's resources.
QString LicenseAgreementText();
