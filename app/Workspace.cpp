#include "Workspace.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace {

std::shared_ptr<Workspace>& SharedWorkspace() {
    static std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    return workspace;
}

}  // namespace

Workspace::~Workspace() = default;

bool Workspace::openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool Workspace::openURL(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool Workspace::selectFile(const QString& path, const QString&) {
    const QFileInfo info(path);
    return openFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

Workspace& Workspace::shared() { return *SharedWorkspace(); }

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    SharedWorkspace() = workspace ? std::move(workspace) : std::make_shared<Workspace>();
}
