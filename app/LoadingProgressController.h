#pragma once
// The loading sheet (a message line, the archive's path and Cancel), and the
// engine-side progress sink and cancel object of a loading job. The job's
// thread never touches the sheet: the sink queues its texts to the UI
// thread, and the cancel object reads a flag it shares with the sheet's
// Cancel button.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"

class PacedValuePosts;
class QLabel;
class Sheet;
class QPushButton;

// The cancel flag of one job: written by the Cancel button on the UI thread,
// read by the engine on the job's thread.
typedef std::shared_ptr<std::atomic<bool>> CancelFlag;

class LoadingProgressController : public QObject {
    Q_OBJECT
public:
    // The sheet belongs to mainWindow.
    explicit LoadingProgressController(QWidget* mainWindow);

    Sheet* progressWindow() const { return m_progressWindow; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    // Shows the sheet on window (window-modal) / takes it away. UI thread.
    void beginProgress(QWidget* window);
    void endProgress();

    QString progressMessage() const { return m_progressMessage; }
    void setProgressMessage(const QString& message);
    // Sets the message on the UI thread later, paced: an archive reports
    // every entry, and the sheet shows the latest. Any thread.
    void postProgressMessage(const QString& message);
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path);

    // A fresh flag for a new job, not set; the Cancel button sets it.
    CancelFlag resetCancel();
    bool cancel() const { return m_cancel && m_cancel->load(); }
    void clickCancel();

Q_SIGNALS:
    void progressMessageChanged(const QString& message);
    void filePathChanged(const QString& path);

private:
    Sheet* m_progressWindow;
    QLabel* m_messageLabel;
    QLabel* m_filePathLabel;
    QPushButton* m_cancelButton;
    PacedValuePosts* m_pacedMessages;
    QString m_progressMessage;
    QString m_filePath;
    CancelFlag m_cancel;
};

// The loading job's progress sink. The texts go to the controller on the UI
// thread without waiting.
class LoadingProgressPresenterWrapper : public KorvaneMIMEEngineCommon::IProgressPresenter {
public:
    // The controller is not owned; it outlives every job.
    explicit LoadingProgressPresenterWrapper(LoadingProgressController* controller) : m_controller(controller) {}

    void SetCurrentTotal(int64_t) override {}
    void SetOverallTotal(int64_t) override {}
    void Step(int64_t) override {}
    void SetCurrentLabel(const std::wstring& text) override { postProgressMessage(text); }
    void SetOverallLabel(const std::wstring&) override {}
    void SetMessage(const std::wstring& text) override { postProgressMessage(text); }
    void SetFilePath(const std::wstring& text) override;

private:
    void postProgressMessage(const std::wstring& text);

    LoadingProgressController* m_controller;
};

class LoadingCancelable : public KorvaneMIMEEngineCommon::ICancelable {
public:
    explicit LoadingCancelable(CancelFlag flag) : m_flag(std::move(flag)) {}
    bool IsCancelled() override { return m_flag->load(); }
    void Cancel() override { m_flag->store(true); }

private:
    CancelFlag m_flag;
};
