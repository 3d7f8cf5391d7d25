/*
 * Defines the state keys and tracks the newest AppStateData as the shared instance, cleared again
 * when that same instance is destroyed.
 */
#include "AppStateData.h"

namespace AppStateKey {
const char SourceStorePaths[] = "SourceStorePaths";
const char SelectedItems[] = "SelectedItems";
const char MergeContacts[] = "MergeContacts";
const char MergeCalendar[] = "MergeCalendar";
const char TargetFormatKey[] = "TargetFormatKey";
const char ExportPath[] = "ExportPath";
const char LogReportPath[] = "LogReportPath";
const char LogReportIncomplete[] = "LogReportIncomplete";
const char BriefReportPath[] = "BriefReportPath";
const char ExportResult[] = "ExportResult";
const char ExportSummary[] = "ExportSummary";
}  // namespace AppStateKey

namespace {
// Null until the first instance is made; getSingleton returns it as it stands.
AppStateData* g_sharedState = nullptr;
}

AppStateData::AppStateData(QWidget* mainWindow, QObject* parent) : QObject(parent), m_mainWindow(mainWindow) {
    g_sharedState = this;
}

AppStateData::~AppStateData() {
    // A newer instance already made shared stays shared when an older one is destroyed.
    if (g_sharedState == this) g_sharedState = nullptr;
}

AppStateData* AppStateData::getSingleton() { return g_sharedState; }
