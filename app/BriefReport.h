#pragma once
// The brief report (the conversion report's in-memory copy, escaped as it was
// logged) on its way from the export job to the report window. The engine's
// pieces of UTF-8 are taken over, not copied, and shared by everything that
// holds the report; they become Qt text part by part as the window shows
// them. A run through a hundred thousand folders reports tens of millions of
// characters, and converting or copying them whole at the run's end held the
// report window back for seconds.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "core/KorvaneLogger.h"

class BriefReport {
public:
    BriefReport() = default;
    // Takes the engine's pieces over (moved in, never copied).
    explicit BriefReport(KorvaneMIMEEngineCommon::MemoryLogPieces&& pieces);
    explicit BriefReport(const QString& text);

    // In bytes of the report's UTF-8, as every position below.
    qsizetype size() const { return m_size; }
    // From and from + length lie where partEnd puts a part's end (or at 0).
    QString mid(qsizetype from, qsizetype length) const;
    // The whole text as Qt text: a conversion of all of it, for tests and
    // for a value read as a string.
    QString toString() const;
    // Where the part that begins at from ends: after the last line end within
    // length bytes, or after the first one beyond when that line is longer,
    // and never past the end of the engine's piece that holds from (which
    // ends with a whole line), so a CR LF or a character is never split.
    qsizetype partEnd(qsizetype from, qsizetype length) const;
    // The pieces themselves: every holder of one report holds the same.
    const KorvaneMIMEEngineCommon::MemoryLogPieces* pieces() const { return m_pieces.get(); }

private:
    // The piece that holds position at (the last one that begins at or before
    // it), and where it begins.
    std::size_t pieceAt(qsizetype at, qsizetype& begin) const;

    std::shared_ptr<const KorvaneMIMEEngineCommon::MemoryLogPieces> m_pieces;
    // Where each piece begins in the whole text.
    std::vector<qsizetype> m_begins;
    qsizetype m_size = 0;
};
Q_DECLARE_METATYPE(BriefReport)

// The report a state value holds: a BriefReport, or a plain text put there
// by hand. A BriefReport value reads as a string too (toString).
BriefReport BriefReportFromValue(const QVariant& value);
