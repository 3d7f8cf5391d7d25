#pragma once
// The process-wide state dictionary through which the window controllers and
// the jobs hand values to one another, step by step through the workflow:
// chosen archives, selection, options, output paths and the run's outcome.
// Only the UI thread reads or writes it; a job is given what it needs before
// it starts.
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class QWidget;
class ITreeNodeData;

// The keys, under these exact names.
namespace AppStateKey {
extern const char SourceStorePaths[];  // QList<QUrl>: the archives chosen in the open panel
extern const char SelectedItems[];     // SelectedItemList: the ticked folders' node data
extern const char MergeContacts[];     // bool
extern const char MergeCalendar[];     // bool
extern const char TargetFormatKey[];   // int: 2, 13, 6 or 7
extern const char ExportPath[];        // QString: the chosen folder, then the output folder made in it
extern const char LogReportPath[];     // QString: the detailed report file
extern const char BriefReportPath[];   // BriefReport: the report's in-memory text (a text, not a path)
extern const char ExportResult[];      // int: the run's ConversionStatus
extern const char ExportSummary[];     // QString: the totals over every archive of the run
// QString: why the detailed report is not the run's whole report (the disk
// could not take it) and where it is; absent or empty when it is whole.
extern const char LogReportIncomplete[];
}  // namespace AppStateKey

typedef QList<std::shared_ptr<ITreeNodeData>> SelectedItemList;
Q_DECLARE_METATYPE(SelectedItemList)

class AppStateData : public QObject {
    Q_OBJECT
public:
    // Made by the main window's layout, which gives it the main window; the
    // newest one is the shared instance.
    AppStateData(QWidget* mainWindow, QObject* parent);
    ~AppStateData() override;

    // The shared instance; null before the main window exists.
    static AppStateData* getSingleton();

    QWidget* mainWindow() const { return m_mainWindow; }
    QVariant value(const char* key) const { return m_stateData.value(QLatin1String(key)); }
    void setValue(const char* key, const QVariant& value) { m_stateData.insert(QLatin1String(key), value); }
    void resetData() { m_stateData.clear(); }

private:
    QVariantMap m_stateData;
    QWidget* m_mainWindow;
};
