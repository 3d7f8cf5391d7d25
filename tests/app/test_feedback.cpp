// The feedback form: the body it posts, where it may post, what a send that
// is received, answered with an error status, timed out or refused shows and
// stores, and when the form is offered after a report. Every request goes to
// a small HTTP server on 127.0.0.1 that the test starts and stops.
#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include "AppStateData.h"
#include "FeedbackViewController.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "ReportWindowController.h"
#include "Sheet.h"
#include "UserDefaults.h"
#include "app_test_support.h"

using namespace app_test;

namespace {

const char kSuccessText[] =
    "Thank you very much for your feedback. We have received your feedback and will make our best effort to improve "
    "our product and service.";
const char kFailureText[] =
    "We could not receive your feedback. Kindly make sure that you are connected to internet. We appreciate it very "
    "much.";

// A one-purpose HTTP server on 127.0.0.1: it reads each request whole and
// answers with the status it was given, or never answers at all.
class FeedbackServer : public QObject {
public:
    explicit FeedbackServer(int status) : m_status(status) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/capture_app_feedback.php").arg(m_server.serverPort()));
    }
    bool listening() const { return m_server.isListening(); }

    QList<QByteArray> heads;
    QList<QByteArray> bodies;

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer.left(end);
        int length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
        if (buffer.size() < end + 4 + length) return;
        heads << head;
        bodies << buffer.mid(end + 4, length);
        buffer.clear();
        if (m_status == 0) return;  // the service never answers
        socket->write(QStringLiteral("HTTP/1.1 %1 Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                          .arg(m_status)
                          .toLatin1());
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    int m_status;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// A loopback address on which nothing listens.
QUrl RefusingURL() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/capture_app_feedback.php").arg(port));
}

QVariant LastFeedbackDate() { return UserDefaults::standard().objectForKey(QLatin1String(kLastFeedbackDateKey)); }

void SetServiceURL(const QUrl& url) {
    UserDefaults::standard().setObject(url.toString(), QLatin1String(kFeedbackServiceURLKey));
}

}  // namespace

class FeedbackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
    }

    void init() {
        UserDefaults::standard().removeObjectForKey(QLatin1String(kLastFeedbackDateKey));
        UserDefaults::standard().removeObjectForKey(QLatin1String(kFeedbackServiceURLKey));
    }

    void ratingsReadAsWords_data() {
        QTest::addColumn<int>("rating");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "( Worse )";
        QTest::newRow("1") << 1 << "( Worse )";
        QTest::newRow("2") << 2 << "( Poor )";
        QTest::newRow("3") << 3 << "( Average )";
        QTest::newRow("4") << 4 << "( Good )";
        QTest::newRow("5") << 5 << "( Excellent )";
        QTest::newRow("9") << 9 << "( Excellent )";
    }

    void ratingsReadAsWords() {
        QFETCH(int, rating);
        QTEST(RatingToText(rating), "text");
    }

    // Every value is encoded, so the comment's "&", "=" and "+" stay in it.
    void theBodyCarriesTheRatingAndTheWholeComment() {
        const QByteArray body = FeedbackFormBody(3, QStringLiteral("a&b=c+d é\nnext"), QStringLiteral("f0rm"));
        QCOMPARE(body, QByteArray("Number_Of_Categories=3&Ease_Of_Use=3&Reliability_And_Performance=3&"
                                  "Suggestions=a%26b%3Dc%2Bd%20%C3%A9%0Anext&Visitor_Email=&Form_ID=f0rm&"
                                  "Overall_Rating=3"));
        // Read back as a form: the comment comes back whole.
        const QUrlQuery form(QString::fromLatin1(body));
        QCOMPARE(form.queryItemValue(QStringLiteral("Suggestions"), QUrl::FullyDecoded),
                 QStringLiteral("a&b=c+d é\nnext"));
        QVERIFY(FeedbackFormBody(5, QString(), QStringLiteral("x")).contains("&Suggestions=&"));
    }

    void onlyHttpsLeavesTheMachine_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://feedback.velquist.org/capture_app_feedback.php" << true;
        QTest::newRow("HTTPS upper case") << "HTTPS://feedback.velquist.org/x" << true;
        QTest::newRow("http to a host") << "http://feedback.velquist.org/capture_app_feedback.php" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/x" << true;
        QTest::newRow("http loopback range") << "http://127.3.4.5/x" << true;
        QTest::newRow("http IPv6 loopback") << "http://[::1]:8080/x" << true;
        QTest::newRow("http by name") << "http://localhost/x" << false;
        QTest::newRow("http private address") << "http://192.168.1.2/x" << false;
        QTest::newRow("other scheme") << "ftp://feedback.velquist.org/x" << false;
        QTest::newRow("credentials in the address") << "https://user:secret@feedback.velquist.org/x" << false;
        QTest::newRow("no host") << "https:///x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyHttpsLeavesTheMachine() {
        QFETCH(QString, url);
        QTEST(IsAllowedFeedbackURL(QUrl(url)), "allowed");
    }

    // No address ships with the application: nothing is posted anywhere
    // until someone sets one. The form's token has its default.
    void noServiceIsSetUpUntilTheSettingIsFilledIn() {
        UserDefaults& defaults = UserDefaults::standard();
        QCOMPARE(defaults.objectForKey(QLatin1String(kFeedbackServiceURLKey)).toString(), QString());
        QVERIFY(!FeedbackServiceIsSetUp());
        SetServiceURL(QUrl(QStringLiteral("https://feedback.example.net/capture_app_feedback.php")));
        QVERIFY(FeedbackServiceIsSetUp());
        defaults.setObject(QStringLiteral("  "), QLatin1String(kFeedbackServiceURLKey));
        QVERIFY(!FeedbackServiceIsSetUp());
        QCOMPARE(defaults.objectForKey(QLatin1String(kFeedbackFormIDKey)).toString(),
                 QStringLiteral("c5d09a3b2e6f17d4a0b98c3e51f7260d9e4ab1c3f8"));
    }

    // With no service, no report offers the form, and Help > Send Feedback
    // says that feedback is not set up and where to set it up; with one, the
    // menu opens the form.
    void withoutAServiceTheFormIsNeverOffered() {
        AlertRecorder alerts;
        MainWindow window;
        ReportWindowController* report = window.reportWindowController();
        FeedbackViewController* feedback = window.feedbackViewController();
        AppStateData::getSingleton()->setValue(AppStateKey::ExportResult, 0);
        report->beginReport(&window);
        report->clickOk();
        QVERIFY(!feedback->feedbackWindow()->isVisible());

        window.findChild<QAction*>(QStringLiteral("sendFeedbackAction"))->trigger();
        QVERIFY(!feedback->feedbackWindow()->isVisible());
        QCOMPARE(alerts.alerts.size(), size_t(1));
        QCOMPARE(alerts.alerts[0].message, QStringLiteral("Feedback is not set up."));
        QVERIFY(
            alerts.alerts[0].informativeText.contains(QStringLiteral("feedbackServiceURL in the [General] section")));
        QVERIFY(alerts.alerts[0].informativeText.endsWith(UserDefaults::standard().fileName()));
        QVERIFY(UserDefaults::standard().fileName().endsWith(QStringLiteral("/Korvane/Velquist.ini")));
        QVERIFY(alerts.alerts[0].selectableText);

        SetServiceURL(QUrl(QStringLiteral("https://feedback.example.net/capture_app_feedback.php")));
        window.findChild<QAction*>(QStringLiteral("sendFeedbackAction"))->trigger();
        QVERIFY(feedback->feedbackWindow()->isVisible());
        QCOMPARE(alerts.alerts.size(), size_t(1));
        feedback->clickOk();
    }

    // A received send: the thanks, the form never offered again.
    void aReceivedSendThanksAndEndsTheOffers() {
        FeedbackServer server(200);
        QVERIFY(server.listening());
        SetServiceURL(server.url());
        MainWindow window;
        FeedbackViewController* feedback = window.feedbackViewController();
        feedback->beginFeedbackWindow(nullptr);
        QVERIFY(feedback->feedbackWindow()->isVisible());
        QCOMPARE(feedback->ratingValue(), 5);
        QVERIFY(feedback->sendButtonEnabled());
        QVERIFY(!feedback->feedbackSubmitted());
        feedback->setRatingValue(3);
        feedback->feedbackWindow()
            ->findChild<QPlainTextEdit*>(QStringLiteral("feedbackTextEdit"))
            ->setPlainText(QStringLiteral("more & better = good"));
        feedback->feedbackWindow()->findChild<QPushButton*>(QStringLiteral("sendFeedbackButton"))->click();
        QVERIFY(!feedback->sendButtonEnabled());
        QVERIFY(feedback->isSending());
        QTRY_VERIFY_WITH_TIMEOUT(feedback->feedbackSubmitted(), 15000);

        QCOMPARE(feedback->submissionResult(), QString::fromLatin1(kSuccessText));
        QVERIFY(!feedback->sendButtonEnabled());
        QVERIFY(feedback->feedbackWindow()->isVisible());  // open until closed
        QCOMPARE(server.bodies.size(), 1);
        QCOMPARE(server.bodies[0], FeedbackFormBody(3, QStringLiteral("more & better = good"),
                                                    QStringLiteral("c5d09a3b2e6f17d4a0b98c3e51f7260d9e4ab1c3f8")));
        QVERIFY(server.heads[0].startsWith("POST /capture_app_feedback.php HTTP/1.1"));
        QVERIFY(server.heads[0].toLower().contains("content-type: application/x-www-form-urlencoded"));

        QVERIFY(LastFeedbackDate().toDateTime() > QDateTime::currentDateTimeUtc().addYears(100));
        QVERIFY(
            !feedback->feedbackWindow()->findChild<QPushButton*>(QStringLiteral("remindFeedbackButton"))->isEnabled());
        QVERIFY(!ShouldOfferFeedback(LastFeedbackDate(), QDateTime::currentDateTimeUtc().addYears(50)));
        feedback->clickOk();
        QVERIFY(!feedback->feedbackWindow()->isVisible());
    }

    // An error status, a service that never answers and a refused
    // connection all show the failure and store nothing; so does an address
    // that is not allowed, which is never contacted.
    void failedSendsShowTheFailureAndKeepTheOffer_data() {
        QTest::addColumn<int>("status");  // 0: never answers; -1: refused; -2: plain HTTP to a host
        QTest::newRow("server error") << 500;
        QTest::newRow("not found") << 404;
        QTest::newRow("redirect") << 302;
        QTest::newRow("time-out") << 0;
        QTest::newRow("refused") << -1;
        QTest::newRow("plain HTTP to a host") << -2;
    }

    void failedSendsShowTheFailureAndKeepTheOffer() {
        QFETCH(int, status);
        FeedbackServer server(status);
        QVERIFY(server.listening());
        if (status >= 0)
            SetServiceURL(server.url());
        else if (status == -1)
            SetServiceURL(RefusingURL());
        else
            SetServiceURL(QUrl(QStringLiteral("http://feedback.velquist.org/capture_app_feedback.php")));
        MainWindow window;
        FeedbackViewController* feedback = window.feedbackViewController();
        feedback->setRequestTimeout(300);
        feedback->beginFeedbackWindow(nullptr);
        feedback->clickSend();
        QTRY_VERIFY_WITH_TIMEOUT(feedback->feedbackSubmitted(), 15000);
        QCOMPARE(feedback->submissionResult(), QString::fromLatin1(kFailureText));
        QVERIFY(!feedback->isSending());
        QVERIFY(!LastFeedbackDate().isValid());
        if (status >= 0) QCOMPARE(server.bodies.size(), 1);
        if (status == -2) QCOMPARE(server.bodies.size(), 0);
        feedback->clickOk();
    }

    void theOfferWaitsADay_data() {
        QTest::addColumn<qint64>("age");  // seconds since the stored date; 0 for none stored
        QTest::addColumn<bool>("offered");
        QTest::newRow("never") << 0LL << true;
        QTest::newRow("an hour ago") << 3600LL << false;
        QTest::newRow("exactly a day ago") << 86400LL << false;
        QTest::newRow("a day and a second ago") << 86401LL << true;
        QTest::newRow("a week ago") << 604800LL << true;
    }

    void theOfferWaitsADay() {
        QFETCH(qint64, age);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QVariant stored = age ? QVariant(now.addSecs(-age)) : QVariant();
        QTEST(ShouldOfferFeedback(stored, now), "offered");
        QVERIFY(!ShouldOfferFeedback(QVariant(FeedbackSentDate()), now.addYears(500)));
    }

    // Closing the report offers the form unless it was put off; remind puts
    // it off for a day; closing without sending changes nothing.
    void closingTheReportOffersTheForm() {
        SetServiceURL(QUrl(QStringLiteral("https://feedback.example.net/capture_app_feedback.php")));
        MainWindow window;
        ReportWindowController* report = window.reportWindowController();
        FeedbackViewController* feedback = window.feedbackViewController();
        AppStateData::getSingleton()->setValue(AppStateKey::ExportResult, 0);

        report->beginReport(&window);
        report->clickOk();
        QVERIFY(feedback->feedbackWindow()->isVisible());
        feedback->clickOk();
        QVERIFY(!LastFeedbackDate().isValid());

        report->beginReport(&window);
        report->clickOk();
        QVERIFY(feedback->feedbackWindow()->isVisible());
        feedback->feedbackWindow()->findChild<QPushButton*>(QStringLiteral("remindFeedbackButton"))->click();
        QVERIFY(!feedback->feedbackWindow()->isVisible());
        const QDateTime reminded = LastFeedbackDate().toDateTime();
        QVERIFY(qAbs(reminded.secsTo(QDateTime::currentDateTimeUtc())) < 60);

        report->beginReport(&window);
        report->clickOk();
        QVERIFY(!feedback->feedbackWindow()->isVisible());

        UserDefaults::standard().setObject(QDateTime::currentDateTimeUtc().addSecs(-86401),
                                           QLatin1String(kLastFeedbackDateKey));
        report->beginReport(&window);
        report->clickOk();
        QVERIFY(feedback->feedbackWindow()->isVisible());
        feedback->clickOk();
    }
};

QTEST_MAIN(FeedbackTest)
#include "test_feedback.moc"
