/*
 * Builds the end-user agreement sheet and carries out its two outcomes. The constructor places a
 * title, the read-only agreement text and Disagree/Agree buttons on a Sheet owned by the main
 * window. It routes Agree to agree(), and both Disagree and the sheet's reject handler to
 * disagree(). beginLicenseAgreement opens the sheet at most once at a time. agree stores the flag
 * in UserDefaults and closes the sheet; disagree marks the controller so the sheet never reopens,
 * closes it and ends the application.
 */
#include "LicenseAgreementController.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppDelegate.h"
#include "AppStateData.h"
#include "Sheet.h"
#include "UserDefaults.h"

QString LicenseAgreementText() {
    QFile file(QStringLiteral(":/License.txt"));
    // A resource that cannot be opened gives an empty text, and the sheet still shows with an
    // empty box.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

LicenseAgreementController::LicenseAgreementController(QWidget* mainWindow)
    : QObject(mainWindow), m_licenseAgreementWindow(new Sheet(mainWindow)) {
    Sheet* sheet = m_licenseAgreementWindow;
    sheet->setObjectName(QStringLiteral("licenseSheet"));
    sheet->setWindowTitle(tr("End-User Agreement"));
    sheet->resize(560, 420);
    // Rejecting the sheet any other way, such as Escape, counts as disagreeing, so there is no way
    // out without a choice.
    sheet->setRejectHandler([this] { disagree(); });

    QLabel* title = new QLabel(tr("Please read the end-user agreement."), sheet);
    title->setObjectName(QStringLiteral("licenseTitleLabel"));
    QPlainTextEdit* text = new QPlainTextEdit(LicenseAgreementText(), sheet);
    text->setObjectName(QStringLiteral("licenseText"));
    text->setReadOnly(true);
    QPushButton* disagreeButton = new QPushButton(tr("Disagree"), sheet);
    disagreeButton->setObjectName(QStringLiteral("disagreeButton"));
    // Without auto-default, focusing Disagree does not make it the default button, so Enter keeps
    // pressing Agree.
    disagreeButton->setAutoDefault(false);
    QPushButton* agreeButton = new QPushButton(tr("Agree"), sheet);
    agreeButton->setObjectName(QStringLiteral("agreeButton"));
    agreeButton->setDefault(true);
    connect(agreeButton, &QPushButton::clicked, this, &LicenseAgreementController::agree);
    connect(disagreeButton, &QPushButton::clicked, this, &LicenseAgreementController::disagree);

    QVBoxLayout* layout = new QVBoxLayout(sheet);
    layout->addWidget(title);
    layout->addWidget(text);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(disagreeButton);
    buttons->addWidget(agreeButton);
    layout->addLayout(buttons);
}

void LicenseAgreementController::beginLicenseAgreement(QObject*) {
    // On this platform the sheet is a window of its own: the main window
    // becomes active again whenever the user clicks it, and must not stack a
    // second agreement on the first.
    if (m_disagreed || m_licenseAgreementWindow->isVisible()) return;
    // The guard above is the only thing stopping a second open; each main-window activation may
    // call this again.
    m_licenseAgreementWindow->open();
}

void LicenseAgreementController::agree() {
    UserDefaults::standard().setObject(true, QLatin1String(kLicenseAgreedKey));
    // The flag is stored before the sheet closes, so anything reacting to the close already sees
    // the agreement recorded.
    m_licenseAgreementWindow->done(QDialog::Accepted);
}

void LicenseAgreementController::disagree() {
    // Set before the sheet closes, so the main window becoming active again as it goes cannot
    // reopen the sheet through beginLicenseAgreement.
    m_disagreed = true;
    m_licenseAgreementWindow->done(QDialog::Rejected);
    TerminateApplication();
}
