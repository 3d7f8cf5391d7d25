#pragma once
// Asks for the archives to load: a file panel on the main window that lists
// folders and archives (".olm" in any letter case) and takes several at once.
#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QUrl>

class WorkflowStepCompletionHandlerDelegate;

// Shows folders and archive files only; unlike the panel's own name
// filters, it ignores letter case on every platform.
class ArchiveFileFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ArchiveFileFilterProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {}

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class OpenDatabaseWindowController : public QObject {
    Q_OBJECT
public:
    explicit OpenDatabaseWindowController(QObject* parent) : QObject(parent) {}

    void setWorkflowStepCompletionHandler(WorkflowStepCompletionHandlerDelegate* handler) { m_handler = handler; }
    // The panel while it is shown.
    QFileDialog* panel() const { return m_panel; }

    // Shows the panel as a sheet on the main window; when it ends with
    // archives chosen, localFolderSelectionCompleted follows.
    void clickLoadMailDatabase();
    // Keeps the chosen archives as "SourceStorePaths" and reports the step.
    void localFolderSelectionCompleted(const QList<QUrl>& urls);

private:
    WorkflowStepCompletionHandlerDelegate* m_handler = nullptr;
    QPointer<QFileDialog> m_panel;
};
