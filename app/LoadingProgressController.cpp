#include "LoadingProgressController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "MainThread.h"
#include "Sheet.h"
#include "core/StringUtilities.h"

LoadingProgressController::LoadingProgressController(QWidget* mainWindow)
    : QObject(mainWindow),
      m_progressWindow(new Sheet(mainWindow)),
      m_pacedMessages(
          new PacedValuePosts(this, [this](int, const QVariant& message) { setProgressMessage(message.toString()); })),
      m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    m_progressWindow->setObjectName(QStringLiteral("loadingSheet"));
    m_progressWindow->setWindowTitle(tr("Loading"));
    m_progressWindow->setMinimumWidth(460);
    // Not modal to the window system: the main window keeps its close button
    // (quitting asks to stop the job) while the window blocks every other
    // step itself.
    m_progressWindow->setWindowModality(Qt::NonModal);
    // Escape cancels; the sheet itself goes when the job ends.
    m_progressWindow->setRejectHandler([this] { clickCancel(); });

    m_messageLabel = new QLabel(m_progressWindow);
    m_messageLabel->setObjectName(QStringLiteral("loadingMessageLabel"));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_filePathLabel = new QLabel(m_progressWindow);
    m_filePathLabel->setObjectName(QStringLiteral("loadingFilePathLabel"));
    m_filePathLabel->setTextFormat(Qt::PlainText);
    m_filePathLabel->setStyleSheet(QStringLiteral("color: palette(mid);"));
    // Long entry names and paths must not stretch the sheet.
    m_messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_filePathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QProgressBar* bar = new QProgressBar(m_progressWindow);
    bar->setObjectName(QStringLiteral("loadingProgressBar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    m_cancelButton = new QPushButton(tr("Cancel"), m_progressWindow);
    m_cancelButton->setObjectName(QStringLiteral("loadingCancelButton"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &LoadingProgressController::clickCancel);

    QVBoxLayout* layout = new QVBoxLayout(m_progressWindow);
    layout->addWidget(m_messageLabel);
    layout->addWidget(bar);
    layout->addWidget(m_filePathLabel);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
}

void LoadingProgressController::beginProgress(QWidget*) {
    // Nothing the last job said may come after this one's start.
    m_pacedMessages->showWaiting();
    setProgressMessage(QString());
    setFilePath(QString());
    // show(), not open(), which would make it window-modal.
    m_progressWindow->show();
}

void LoadingProgressController::endProgress() { m_progressWindow->done(0); }

void LoadingProgressController::setProgressMessage(const QString& message) {
    m_progressMessage = message;
    m_messageLabel->setText(message);
    Q_EMIT progressMessageChanged(message);
}

void LoadingProgressController::postProgressMessage(const QString& message) { m_pacedMessages->post(0, message); }

void LoadingProgressController::setFilePath(const QString& path) {
    m_filePath = path;
    m_filePathLabel->setText(path);
    Q_EMIT filePathChanged(path);
}

CancelFlag LoadingProgressController::resetCancel() {
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    return m_cancel;
}

void LoadingProgressController::clickCancel() { m_cancel->store(true); }

void LoadingProgressPresenterWrapper::SetFilePath(const std::wstring& text) {
    LoadingProgressController* controller = m_controller;
    // The archive's path, shown as every archive text is (no control or
    // bidirectional override raw).
    const QString path = QString::fromStdWString(EscapeControlCharacters(text, false));
    PerformOnMainThread(
        controller, [controller, path] { controller->setFilePath(path); }, false);
}

void LoadingProgressPresenterWrapper::postProgressMessage(const std::wstring& text) {
    m_controller->postProgressMessage(QString::fromStdWString(EscapeControlCharacters(text, false)));
}
