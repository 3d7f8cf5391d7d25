#pragma once
// The feedback form, offered as a sheet after a report: a rating from 1 to 5
// and an optional comment, sent as one form-encoded POST to the feedback
// service. The service's address and the form's token are user defaults
// ("feedbackServiceURL", "feedbackFormID"); there is no default address; only HTTPS goes out, with the
// certificate checked (plain HTTP is taken for loopback addresses alone),
// nothing identifies the installation, and the body is never logged. Any
// answer but 2xx, a transport error or the time-out is a failure. UI thread;
// the request itself runs in the network stack, never blocking the window.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QWidget;
class Sheet;
class URLImageView;

// The user-default keys of the feedback service.
extern const char kFeedbackServiceURLKey[];  // "feedbackServiceURL": where the form is posted
extern const char kFeedbackFormIDKey[];      // "feedbackFormID": the form's token

// Whether a feedback service is set up: "feedbackServiceURL" holds an
// address. The application ships none, so until the user or an
// administrator sets one the form is never offered.
bool FeedbackServiceIsSetUp();

// The rating as a word: "( Worse )" below 2, "( Poor )", "( Average )",
// "( Good )", "( Excellent )" from 5 up.
QString RatingToText(int rating);

// Whether the form may be posted there: HTTPS to any host, plain HTTP only
// to a literal loopback address (127.0.0.0/8, ::1).
bool IsAllowedFeedbackURL(const QUrl& url);

// The form's body: every value percent-encoded as UTF-8, fields in the
// service's order.
QByteArray FeedbackFormBody(int rating, const QString& comment, const QString& formID);

// Whether the form is offered after a report: no date stored, or now more
// than 86400 seconds after it.
bool ShouldOfferFeedback(const QVariant& lastFeedbackDate, const QDateTime& now);

// What a successful send stores as "lastFeedbackDate": a date that stays
// ahead of now, so the form is not offered again.
QDateTime FeedbackSentDate();

class FeedbackViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ratingValue READ ratingValue WRITE setRatingValue NOTIFY ratingValueChanged)
    Q_PROPERTY(QString feedbackText READ feedbackText WRITE setFeedbackText)
    Q_PROPERTY(bool sendButtonEnabled READ sendButtonEnabled WRITE setSendButtonEnabled)
    Q_PROPERTY(bool feedbackSubmitted READ feedbackSubmitted WRITE setFeedbackSubmitted NOTIFY feedbackSubmittedChanged)
    Q_PROPERTY(QString submissionResult READ submissionResult WRITE setSubmissionResult)

public:
    // The sheet belongs to mainWindow.
    explicit FeedbackViewController(QWidget* mainWindow);

    Sheet* feedbackWindow() const { return m_feedbackWindow; }

    int ratingValue() const { return m_ratingValue; }
    void setRatingValue(int rating);
    QString feedbackText() const;
    void setFeedbackText(const QString& text);
    bool sendButtonEnabled() const { return m_sendButtonEnabled; }
    void setSendButtonEnabled(bool enabled);
    bool feedbackSubmitted() const { return m_feedbackSubmitted; }
    void setFeedbackSubmitted(bool submitted);
    QString submissionResult() const { return m_submissionResult; }
    void setSubmissionResult(const QString& text);
    bool isSending() const;

    // Milliseconds a send may take before it counts as failed (10 s).
    void setRequestTimeout(int milliseconds) { m_requestTimeoutMs = milliseconds; }

    // Resets the form and shows it as a sheet on the main window.
    void beginFeedbackWindow(QObject* sender);
    // Send: disables itself, starts the spinner and posts the form.
    void clickSend();
    // Remind me later: not offered again for a day.
    void clickRemind();
    // Closes the sheet; nothing is recorded.
    void clickOk();

Q_SIGNALS:
    void ratingValueChanged(int rating);
    void feedbackSubmittedChanged(bool submitted);

private:
    void sendFeedback();
    void feedbackSent(QNetworkReply* reply);
    void finishSubmission(bool received);
    void setSpinning(bool spinning);

    QWidget* m_mainWindow;
    Sheet* m_feedbackWindow;
    URLImageView* m_logo;
    QSlider* m_ratingSlider;
    QLabel* m_ratingTextLabel;
    QPlainTextEdit* m_feedbackTextEdit;
    QProgressBar* m_submitProgress;
    QLabel* m_submissionResultLabel;
    QPushButton* m_sendButton;
    QPushButton* m_remindButton;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;

    int m_ratingValue = 5;
    bool m_sendButtonEnabled = true;
    bool m_feedbackSubmitted = false;
    QString m_submissionResult;
    int m_requestTimeoutMs = 10000;
};
