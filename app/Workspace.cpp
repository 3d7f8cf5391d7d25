/*
 * Sends open requests through a replaceable shared Workspace whose default hands them to
 * QDesktopServices. When a request fails, an alert sheet gives the path or address as selectable
 * text. The shared instance is a function-local static shared_ptr, so setShared can swap in a test
 * recorder.
 */
#include "Workspace.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include "Alerts.h"
#include "AppStateData.h"

namespace {

std::shared_ptr<Workspace>& SharedWorkspace() {
    static std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    return workspace;
}

// Shown on the sheet that is up (the report, say), else on the main window;
// never on a passing window such as the progress sheet, which would take
// the alert away with it.
void SayWhere(const QString& message, const QString& where) {
    AlertRequest alert;
    alert.message = message;
    alert.informativeText =
        QApplication::translate("Workspace", "No application on this desktop opened it. You can open it by hand:") +
        QStringLiteral("\n\n") + where;
    alert.buttons << QApplication::translate("Workspace", "OK");
    alert.selectableText = true;
    // The active modal widget comes first, then the main window from AppStateData; window stays
    // null when neither exists.
    QWidget* window = QApplication::activeModalWidget();
    if (!window && AppStateData::getSingleton()) window = AppStateData::getSingleton()->mainWindow();
    BeginAlertSheet(window, alert);
}

}  // namespace

void OpenFileOrSayWhere(const QString& path) {
    if (!Workspace::shared().openFile(path))
        SayWhere(QApplication::translate("Workspace", "The file could not be opened."), QDir::toNativeSeparators(path));
}

void ShowInFileManagerOrSayWhere(const QString& path) {
    // The path is passed as both arguments, and the default selectFile ignores the second.
    if (!Workspace::shared().selectFile(path, path))
        SayWhere(QApplication::translate("Workspace", "The folder could not be shown."),
                 QDir::toNativeSeparators(path));
}

void OpenURLOrSayWhere(const QUrl& url) {
    if (!Workspace::shared().openURL(url))
        SayWhere(QApplication::translate("Workspace", "The web page could not be opened."), url.toString());
}

Workspace::~Workspace() = default;

bool Workspace::openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool Workspace::openURL(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool Workspace::selectFile(const QString& path, const QString&) {
    const QFileInfo info(path);
    // A directory is opened itself; for a file, its folder is opened, so /a/b/c.txt opens /a/b.
    return openFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

Workspace& Workspace::shared() { return *SharedWorkspace(); }

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    // A null argument installs a fresh default Workspace, so shared() always has an object to
    // dereference.
    SharedWorkspace() = workspace ? std::move(workspace) : std::make_shared<Workspace>();
}
