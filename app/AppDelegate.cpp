/*
 * Finds the folder of the application's documents and opens files from it, and sends every request
 * to end the application through one handler that tests can replace.
 */
#include "AppDelegate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "Workspace.h"

namespace {

// A function-local static; while it is empty, TerminateApplication quits the event loop.
std::function<void()>& TerminateHandler() {
    static std::function<void()> handler;
    return handler;
}

}  // namespace

void AppDelegate::openUserGuide() { OpenBundleResource(QStringLiteral("Help - Velquist.pdf")); }

QString BundleResourcePath() {
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/velquist-qt"));
    // Only an existing folder counts; otherwise the build's folder is returned without any check.
    if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    return QStringLiteral(VELQUIST_APP_RESOURCE_DIR);
}

void OpenBundleResource(const QString& fileName) {
    OpenFileOrSayWhere(QDir::cleanPath(QDir(BundleResourcePath()).filePath(fileName)));
}

void TerminateApplication() {
    if (TerminateHandler()) {
        TerminateHandler()();
        return;
    }
    QCoreApplication::quit();
}

void SetTerminateHandler(std::function<void()> handler) { TerminateHandler() = std::move(handler); }
