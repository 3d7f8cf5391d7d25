// velquist-qt: the desktop application. Chooses or takes dropped Outlook for
// Mac archives, shows their folders as a tree with check boxes, and converts
// the ticked folders through the same engine function as velquist.
#include <QApplication>

#include "ApplicationStartUp.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "StoreContentViewController.h"
#include "TerminationSignals.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StartUp(app);
    MainWindow window;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.storeContentViewController()->shutdown(); });
    // A termination signal quits as File > Quit does, without asking: a
    // running job is cancelled and ends cleanly first.
    TerminationSignals termination([&window](int) { window.mainWindowController()->requestQuit(false); }, nullptr);
    window.show();
    return app.exec();
}
