#pragma once
// The brief report (the conversion report's in-memory copy, escaped as it was
// logged) on its way from the export job to the report window. The engine's
// text is taken over, not copied, and shared by everything that holds the
// report; it becomes Qt text part by part as the window shows it. A run
// through a hundred thousand folders reports tens of millions of
// characters, and converting or copying them whole at the run's end held the
// report window back for seconds.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
#include <string>

class BriefReport {
public:
    BriefReport() = default;
    // Takes the engine's text over (moved in, never copied).
    explicit BriefReport(std::wstring&& text);
    explicit BriefReport(const QString& text);

    // In the engine's characters (code points), as every position below.
    qsizetype size() const { return m_text ? static_cast<qsizetype>(m_text->size()) : 0; }
    QString mid(qsizetype from, qsizetype length) const;
    // The whole text as Qt text: a conversion of all of it, for tests and
    // for a value read as a string.
    QString toString() const;
    // Where the part that begins at from ends: after the last line end within
    // length characters, or after the first one beyond when that line is
    // longer, so a CR LF is never split.
    qsizetype partEnd(qsizetype from, qsizetype length) const;
    // The text itself: every holder of one report holds the same.
    const std::wstring* text() const { return m_text.get(); }

private:
    std::shared_ptr<const std::wstring> m_text;
};
Q_DECLARE_METATYPE(BriefReport)

// The report a state value holds: a BriefReport, or a plain text put there
// by hand. A BriefReport value reads as a string too (toString).
BriefReport BriefReportFromValue(const QVariant& value);
