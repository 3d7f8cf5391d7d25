// The main window on an 800 by 600 screen: it opens within the screen's
// available area, with "Add Archives..." and the merge options inside it.
// Its own program, since the offscreen platform takes its screen's size
// before the application starts.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "MainWindow.h"
#include "MainWindowController.h"
#include "app_test_support.h"

using namespace app_test;

namespace {

const QRect kScreen(0, 0, 800, 600);

// The offscreen platform's description of one screen of that size.
QByteArray ScreenConfiguration(const QRect& screen) {
    return QStringLiteral(R"({"screens": [{"name": "small", "x": %1, "y": %2, "width": %3, "height": %4,
                              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
        .arg(screen.x())
        .arg(screen.y())
        .arg(screen.width())
        .arg(screen.height())
        .toUtf8();
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        StartApplicationForTests();
        SetLicenseAgreed(true);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kScreen);
    }

    void windowAndItsControlsFitTheScreen() {
        std::unique_ptr<MainWindow> window = ShowMainWindow();
        QVERIFY(window);
        const QRect available = window->screen()->availableGeometry();
        // The file panels' size, or as much more as the window's layout needs.
        QCOMPARE(window->size(), FilePanelSize(available).expandedTo(window->minimumSizeHint()));
        QVERIFY2(available.contains(window->frameGeometry()), "the window reaches beyond the screen");
        const QRect inside = window->rect();
        for (const char* name : {"addArchivesButton", "mergeContactsCheckBox", "mergeCalendarCheckBox"}) {
            QWidget* control = window->findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(control && control->isVisible(), name);
            const QRect shown(control->mapTo(window.get(), QPoint(0, 0)), control->size());
            QVERIFY2(inside.contains(shown), name);
        }
    }
};

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString configuration = dir.filePath(QStringLiteral("screen.json"));
    QFile file(configuration);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(ScreenConfiguration(kScreen)) < 0) return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(configuration));
    QApplication app(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_small_screen.moc"
