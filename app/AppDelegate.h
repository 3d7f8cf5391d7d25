#pragma once
// The application delegate: the help menu's user guide, the application's
// resource folder (guides and help files) and the one way the application
// terminates.
#include <QObject>
#include <QString>
#include <functional>

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent) : QObject(parent) {}

public Q_SLOTS:
    // Opens "Help - Velquist.pdf" of the resource folder (an alert names it
    // when it cannot be opened).
    void openUserGuide();
};

// The folder of the application's documents (import guides, help): the
// installed share folder when the program runs installed, else the folder
// the build prints them into.
QString BundleResourcePath();
// Opens the named file of the resource folder with its default application;
// an alert names it when that fails.
void OpenBundleResource(const QString& fileName);

// Ends the application (its event loop). Tests install a handler that
// records the request instead; an empty handler restores the default.
void TerminateApplication();
void SetTerminateHandler(std::function<void()> handler);
