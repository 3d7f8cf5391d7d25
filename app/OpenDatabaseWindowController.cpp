/*
 * Lets the user pick mail archives. clickLoadMailDatabase opens one window-modal panel, not the
 * platform's own dialog, whose proxy model lists only folders and names that pass
 * IsArchiveFileName. On acceptance, the URLs that pass are filtered again, the first one's folder
 * is remembered, and the list is stored under SourceStorePaths before the completion handler is
 * told.
 */
#include "OpenDatabaseWindowController.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>

#include "AppStateData.h"
#include "MainWindowController.h"
#include "StoreContentViewController.h"
#include "WorkflowStepCompletionHandlerDelegate.h"

bool ArchiveFileFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QFileSystemModel* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Without a file-system model every row is accepted. Folders always pass, so the user can move
    // through them.
    if (!files) return true;
    const QModelIndex index = files->index(sourceRow, 0, sourceParent);
    return files->isDir(index) || IsArchiveFileName(files->fileName(index));
}

void OpenDatabaseWindowController::clickLoadMailDatabase() {
    // m_panel is set to the new panel just below, and while it holds one, a second click does
    // nothing.
    if (m_panel) return;
    AppStateData* state = AppStateData::getSingleton();
    QFileDialog* panel = new QFileDialog(state ? state->mainWindow() : nullptr, tr("Select OLM Files:"));
    m_panel = panel;
    panel->setObjectName(QStringLiteral("openPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The platform's own dialog needs a desktop session and takes no proxy
    // model; this one works everywhere.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setProxyModel(new ArchiveFileFilterProxyModel(panel));
    // The list is filtered by the proxy; the filter's name only says so.
    panel->setNameFilter(tr("Outlook for Mac archives (*)"));
    panel->setOption(QFileDialog::HideNameFilterDetails, true);
    panel->setDirectory(RememberedArchiveFolder());
    SizeFilePanel(panel, state ? state->mainWindow() : nullptr);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        if (result != QDialog::Accepted) return;
        // A name typed into the panel is held to the same rule as the list.
        QList<QUrl> archives;
        for (const QUrl& url : panel->selectedUrls())
            if (IsArchiveFileName(url.fileName())) archives.append(url);
        // If no chosen name passes, nothing is stored or remembered and the handler is not called.
        if (archives.isEmpty()) return;
        RememberArchiveFolder(QFileInfo(archives.first().toLocalFile()).absolutePath());
        localFolderSelectionCompleted(archives);
    });
    panel->open();
}

void OpenDatabaseWindowController::localFolderSelectionCompleted(const QList<QUrl>& urls) {
    if (AppStateData* state = AppStateData::getSingleton())
        state->setValue(AppStateKey::SourceStorePaths, QVariant::fromValue(urls));
    // With no handler, the paths are stored but no load follows; MainWindowController reacts to
    // this sender by loading SourceStorePaths.
    if (m_handler) m_handler->workflowStepCompleted(this);
}
