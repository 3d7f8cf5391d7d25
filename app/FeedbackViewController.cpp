/*
 * Builds the feedback sheet once and runs one send at a time. beginFeedbackWindow resets every
 * field and opens the sheet. clickSend disables Send, shows the busy bar and calls sendFeedback,
 * which checks the address, builds the form body and posts it. The reply's finished signal reaches
 * feedbackSent, which clears m_reply, sorts out the outcome and hands it to finishSubmission. The
 * shared "lastFeedbackDate" default is written with the current time by Remind and with
 * FeedbackSentDate after a successful send; ShouldOfferFeedback reads it.
 */
#include "FeedbackViewController.h"

#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimeZone>
#include <QVBoxLayout>

#include "Controls.h"
#include "Images.h"
#include "KVAppInfo.h"
#include "Sheet.h"
#include "UserDefaults.h"
#include "core/ErrorLogFile.h"

// Both keys are defined without extern but still have external linkage, because
// FeedbackViewController.h declares them extern before this point.
const char kFeedbackServiceURLKey[] = "feedbackServiceURL";
const char kFeedbackFormIDKey[] = "feedbackFormID";

namespace {

const char kFailureText[] =
    "We could not receive your feedback. Kindly make sure that you are connected to internet. We appreciate it very "
    "much.";
const char kSuccessText[] =
    "Thank you very much for your feedback. We have received your feedback and will make our best effort to improve "
    "our product and service.";

const qint64 kFeedbackOfferInterval = 86400;  // seconds: the form comes back at most once a day

// Only the value is percent-encoded as UTF-8, so field names must already be URL-safe. For
// example, the value "a b&c" becomes "a%20b%26c".
QByteArray FormField(const char* name, const QString& value) {
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

bool IsLoopbackHost(const QString& host) {
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace

// An address that is only whitespace counts as unset. The address is not checked here;
// IsAllowedFeedbackURL checks it at each send.
bool FeedbackServiceIsSetUp() {
    return !UserDefaults::standard().objectForKey(QLatin1String(kFeedbackServiceURLKey)).toString().trimmed().isEmpty();
}

// 0 and negative ratings read "( Worse )" and anything above 5 reads "( Excellent )"; the slider
// itself stays within 1 to 5.
QString RatingToText(int rating) {
    if (rating < 2) return QStringLiteral("( Worse )");
    switch (rating) {
        case 2: return QStringLiteral("( Poor )");
        case 3: return QStringLiteral("( Average )");
        case 4: return QStringLiteral("( Good )");
        default: return QStringLiteral("( Excellent )");
    }
}

bool IsAllowedFeedbackURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && IsLoopbackHost(url.host());
}

// The single rating fills all three rating fields. For rating 4, comment "ok" and form ID "F", the
// body is
// "Number_Of_Categories=3&Ease_Of_Use=4&Reliability_And_Performance=4&Suggestions=ok&Visitor_Email=&Form_ID=F&Overall_Rating=4".
QByteArray FeedbackFormBody(int rating, const QString& comment, const QString& formID) {
    const QString number = QString::number(rating);
    QList<QByteArray> fields;
    fields << FormField("Number_Of_Categories", QStringLiteral("3")) << FormField("Ease_Of_Use", number)
           << FormField("Reliability_And_Performance", number)
           << FormField("Suggestions", comment)
           // Nothing that tells one installation from another is sent.
           << FormField("Visitor_Email", QString()) << FormField("Form_ID", formID)
           << FormField("Overall_Rating", number);
    return fields.join('&');
}

// The form is offered when nothing is stored or the stored value does not convert to a valid date.
// A stored date exactly 86400 s before now is not enough; one second later it is. A date ahead of
// now gives a negative secsTo, so the form is not offered.
bool ShouldOfferFeedback(const QVariant& lastFeedbackDate, const QDateTime& now) {
    const QDateTime last = lastFeedbackDate.toDateTime();
    if (!lastFeedbackDate.isValid() || !last.isValid()) return true;
    return last.secsTo(now) > kFeedbackOfferInterval;
}

// Kept in UTC so the comparison in ShouldOfferFeedback does not depend on the local time zone.
QDateTime FeedbackSentDate() { return QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc()); }

// The controller and the sheet are children of mainWindow, and the network manager is a child of
// the controller, so all of them go when the main window does.
FeedbackViewController::FeedbackViewController(QWidget* mainWindow)
    : QObject(mainWindow),
      m_mainWindow(mainWindow),
      m_feedbackWindow(new Sheet(mainWindow)),
      m_network(new QNetworkAccessManager(this)) {
    Sheet* sheet = m_feedbackWindow;
    sheet->setObjectName(QStringLiteral("feedbackWindow"));
    sheet->setWindowTitle(tr("Feedback"));
    sheet->setMinimumWidth(460);
    // Escape and the close box close the form as OK does.
    sheet->setRejectHandler([this] { clickOk(); });

    m_logo = new URLImageView(sheet);
    m_logo->setObjectName(QStringLiteral("feedbackLogo"));
    m_logo->setPixmap(ImageNamed(QStringLiteral("Outlook2015Logo.png"), QSize(40, 40)));
    QLabel* question =
        new QLabel(tr("How do you like %1?").arg(QString::fromStdString(KVAppInfo().GetProductName())), sheet);
    question->setObjectName(QStringLiteral("feedbackQuestionLabel"));
    QFont questionFont = question->font();
    questionFont.setBold(true);
    question->setFont(questionFont);

    m_ratingSlider = new QSlider(Qt::Horizontal, sheet);
    m_ratingSlider->setObjectName(QStringLiteral("ratingSlider"));
    m_ratingSlider->setRange(1, 5);
    m_ratingSlider->setPageStep(1);
    m_ratingSlider->setTickPosition(QSlider::TicksBelow);
    m_ratingSlider->setTickInterval(1);
    m_ratingTextLabel = new QLabel(sheet);
    m_ratingTextLabel->setObjectName(QStringLiteral("ratingTextLabel"));
    m_ratingTextLabel->setMinimumWidth(110);
    // setRatingValue blocks the slider's signals while it writes back, so this connection cannot
    // loop.
    connect(m_ratingSlider, &QSlider::valueChanged, this, &FeedbackViewController::setRatingValue);

    m_feedbackTextEdit = new QPlainTextEdit(sheet);
    m_feedbackTextEdit->setObjectName(QStringLiteral("feedbackTextEdit"));
    m_feedbackTextEdit->setPlaceholderText(tr("Your suggestions (optional)"));
    m_submitProgress = new QProgressBar(sheet);
    m_submitProgress->setObjectName(QStringLiteral("submitProgress"));
    // A 0..0 range makes the bar a busy indicator rather than a percentage.
    m_submitProgress->setRange(0, 0);
    m_submitProgress->setTextVisible(false);
    m_submitProgress->setMaximumHeight(8);
    m_submissionResultLabel = new QLabel(sheet);
    m_submissionResultLabel->setObjectName(QStringLiteral("submissionResultLabel"));
    m_submissionResultLabel->setWordWrap(true);
    // Plain text, so the result message is shown exactly as written.
    m_submissionResultLabel->setTextFormat(Qt::PlainText);

    m_sendButton = new QPushButton(tr("Send"), sheet);
    m_sendButton->setObjectName(QStringLiteral("sendFeedbackButton"));
    // Send is the default button. Remind and Close have autoDefault off, so focusing them does not
    // let them take Enter.
    m_sendButton->setDefault(true);
    QPushButton* remind = m_remindButton = new QPushButton(tr("Remind Me Later"), sheet);
    remind->setObjectName(QStringLiteral("remindFeedbackButton"));
    remind->setAutoDefault(false);
    QPushButton* ok = new QPushButton(tr("Close"), sheet);
    ok->setObjectName(QStringLiteral("feedbackOkButton"));
    ok->setAutoDefault(false);
    connect(m_sendButton, &QPushButton::clicked, this, &FeedbackViewController::clickSend);
    connect(remind, &QPushButton::clicked, this, &FeedbackViewController::clickRemind);
    connect(ok, &QPushButton::clicked, this, &FeedbackViewController::clickOk);

    QVBoxLayout* layout = new QVBoxLayout(sheet);
    QHBoxLayout* header = new QHBoxLayout();
    header->addWidget(m_logo);
    header->addWidget(question, 1);
    layout->addLayout(header);
    QHBoxLayout* rating = new QHBoxLayout();
    rating->addWidget(new QLabel(tr("Rating:"), sheet));
    rating->addWidget(m_ratingSlider, 1);
    rating->addWidget(m_ratingTextLabel);
    layout->addLayout(rating);
    layout->addWidget(m_feedbackTextEdit, 1);
    layout->addWidget(m_submitProgress);
    layout->addWidget(m_submissionResultLabel);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addWidget(remind);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(m_sendButton);
    layout->addLayout(buttons);

    // The logo opens the service's page.
    m_logo->setURLString(QStringLiteral("https://") + QString::fromStdString(KVAppInfo().GetWebDomain()) +
                         QStringLiteral("/feedback"));
    // The slider starts at its minimum of 1, so this call passes the early return in
    // setRatingValue and moves the slider and label to 5.
    setRatingValue(5);
    setSpinning(false);
}

void FeedbackViewController::setRatingValue(int rating) {
    // The early return needs both the stored value and the slider to match, so a first call still
    // syncs the slider.
    if (rating == m_ratingValue && m_ratingSlider->value() == rating) return;
    m_ratingValue = rating;
    {
        const QSignalBlocker blocker(m_ratingSlider);
        m_ratingSlider->setValue(rating);
    }
    m_ratingTextLabel->setText(RatingToText(rating));
    Q_EMIT ratingValueChanged(rating);
}

QString FeedbackViewController::feedbackText() const { return m_feedbackTextEdit->toPlainText(); }

void FeedbackViewController::setFeedbackText(const QString& text) { m_feedbackTextEdit->setPlainText(text); }

void FeedbackViewController::setSendButtonEnabled(bool enabled) {
    m_sendButtonEnabled = enabled;
    m_sendButton->setEnabled(enabled);
}

// The result label shows only once a send has finished.
void FeedbackViewController::setFeedbackSubmitted(bool submitted) {
    m_feedbackSubmitted = submitted;
    m_submissionResultLabel->setVisible(submitted);
    Q_EMIT feedbackSubmittedChanged(submitted);
}

void FeedbackViewController::setSubmissionResult(const QString& text) {
    m_submissionResult = text;
    m_submissionResultLabel->setText(text);
}

// Null once the reply is deleted or feedbackSent has cleared it.
bool FeedbackViewController::isSending() const { return !m_reply.isNull(); }

void FeedbackViewController::setSpinning(bool spinning) { m_submitProgress->setVisible(spinning); }

// Remind is enabled again here because a successful send disabled it. Hiding the result label
// happens through setFeedbackSubmitted(false).
void FeedbackViewController::beginFeedbackWindow(QObject*) {
    setFeedbackText(QString());
    setSendButtonEnabled(true);
    setSubmissionResult(QString());
    setFeedbackSubmitted(false);
    setRatingValue(5);
    setSpinning(false);
    m_remindButton->setEnabled(true);
    m_feedbackWindow->open();
}

void FeedbackViewController::clickSend() {
    // The flag or a reply still in flight keeps a second click from posting twice.
    if (!m_sendButtonEnabled || m_reply) return;
    setSendButtonEnabled(false);
    setSpinning(true);
    sendFeedback();
}

void FeedbackViewController::clickRemind() {
    // Current UTC time; ShouldOfferFeedback offers the form again only more than 86400 seconds
    // after it.
    UserDefaults::standard().setObject(QDateTime::currentDateTimeUtc(), QLatin1String(kLastFeedbackDateKey));
    clickOk();
}

// Closes the sheet with result 0 without touching the stored date.
void FeedbackViewController::clickOk() { m_feedbackWindow->done(0); }

void FeedbackViewController::sendFeedback() {
    UserDefaults& defaults = UserDefaults::standard();
    // The address is read at every send, so a changed default applies to the next one.
    const QUrl url(defaults.objectForKey(QLatin1String(kFeedbackServiceURLKey)).toString());
    if (!IsAllowedFeedbackURL(url)) {
        // The log shows the address without user info or query, and never the body.
        ReportErrorLine("FeedbackViewController : sendFeedback",
                        "the feedback service address is refused (HTTPS only, plain HTTP to loopback alone): %s",
                        qPrintable(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        // A refused address takes the normal failure path. Send stays disabled until
        // beginFeedbackWindow resets the form.
        finishSubmission(false);
        return;
    }
    const QByteArray body = FeedbackFormBody(m_ratingValue, feedbackText(),
                                             defaults.objectForKey(QLatin1String(kFeedbackFormIDKey)).toString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // When no data moves for this many milliseconds, Qt aborts the reply with
    // OperationCanceledError, which feedbackSent reports as a time-out.
    request.setTransferTimeout(m_requestTimeoutMs);
    // A redirect is an answer other than 2xx: it is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A loopback service is reached directly, never through a proxy.
    m_network->setProxy(IsLoopbackHost(url.host()) ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                   : QNetworkProxy(QNetworkProxy::DefaultProxy));
    QNetworkReply* reply = m_network->post(request, body);
    m_reply = reply;
    // The lambda captures the reply so the handler knows which one ended. Using this as the
    // context drops the connection if the controller is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { feedbackSent(reply); });
}

void FeedbackViewController::feedbackSent(QNetworkReply* reply) {
    // deleteLater keeps the reply readable for the rest of this function.
    reply->deleteLater();
    // Only the current reply is cleared.
    if (m_reply == reply) m_reply = nullptr;
    // The attribute is empty when no HTTP answer came, so status is 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 204 counts as received. A 404 carries both an error and status 404, so it falls to the
    // last branch and logs the status. A refused connection gives status 0 and logs the error
    // text.
    const bool received = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!received) {
        if (reply->error() == QNetworkReply::OperationCanceledError)
            ReportErrorLine("FeedbackViewController : sendFeedback", "no answer within %d ms", m_requestTimeoutMs);
        else if (reply->error() != QNetworkReply::NoError && status == 0)
            ReportErrorLine("FeedbackViewController : sendFeedback", "the feedback was not sent: %s",
                            qPrintable(reply->errorString()));
        else
            ReportErrorLine("FeedbackViewController : sendFeedback", "the feedback service answered HTTP %d", status);
    }
    finishSubmission(received);
}

// On success the far-ahead date is stored. Either way the result text is set, the busy bar is
// hidden and feedbackSubmittedChanged(true) is emitted.
void FeedbackViewController::finishSubmission(bool received) {
    if (received) {
        UserDefaults::standard().setObject(FeedbackSentDate(), QLatin1String(kLastFeedbackDateKey));
        // Putting the form off now would bring it back after a day.
        m_remindButton->setEnabled(false);
    }
    setSubmissionResult(QString::fromLatin1(received ? kSuccessText : kFailureText));
    setSpinning(false);
    setFeedbackSubmitted(true);
}
