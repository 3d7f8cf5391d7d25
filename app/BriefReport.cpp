/*
 * Keeps the report's UTF-8 pieces behind one shared pointer, plus the offset where each piece
 * starts, so parts become QString only when asked. pieceAt binary-searches those offsets, mid
 * copies bytes across pieces, and partEnd ends a part at a line break inside one piece.
 */
#include "BriefReport.h"

#include <algorithm>

using KorvaneMIMEEngineCommon::MemoryLogPieces;

namespace {

// So that a state value holding the report still reads as a string.
const bool kReadsAsString = QMetaType::registerConverter<BriefReport, QString>(&BriefReport::toString);

// Wraps plain text as a single piece, so both constructors index pieces the same way.
MemoryLogPieces OnePiece(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return MemoryLogPieces{std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()))};
}

}  // namespace

BriefReport::BriefReport(MemoryLogPieces&& pieces)
    : m_pieces(std::make_shared<const MemoryLogPieces>(std::move(pieces))) {
    // For pieces of 5, 0 and 7 bytes, m_begins becomes 0, 5, 5 and m_size 12.
    m_begins.reserve(m_pieces->size());
    for (const std::string& piece : *m_pieces) {
        m_begins.push_back(m_size);
        m_size += static_cast<qsizetype>(piece.size());
    }
}

BriefReport::BriefReport(const QString& text) : BriefReport(OnePiece(text)) {}

std::size_t BriefReport::pieceAt(qsizetype at, qsizetype& begin) const {
    // upper_bound finds the first piece starting after at, and one less is the last starting at or
    // before it; with begins 0, 5, 5 and at 5 that is the third piece, skipping the empty one.
    const std::size_t piece =
        static_cast<std::size_t>(std::upper_bound(m_begins.begin(), m_begins.end(), at) - m_begins.begin()) - 1;
    begin = m_begins[piece];
    return piece;
}

QString BriefReport::mid(qsizetype from, qsizetype length) const {
    from = std::clamp<qsizetype>(from, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - from);
    if (length == 0) return QString();
    QByteArray utf8;
    qsizetype begin = 0;
    // Each pass copies from the offset to the end of the piece or of the range; the next piece
    // starts at its own beginning, so its offset is zero.
    for (std::size_t piece = pieceAt(from, begin); length > 0; begin = m_begins[++piece]) {
        const std::string& text = (*m_pieces)[piece];
        const qsizetype offset = from - begin;
        const qsizetype taken = std::min<qsizetype>(length, static_cast<qsizetype>(text.size()) - offset);
        utf8.append(text.data() + offset, taken);
        from += taken;
        length -= taken;
        if (length == 0) break;
    }
    return QString::fromUtf8(utf8);
}

QString BriefReport::toString() const { return mid(0, m_size); }

qsizetype BriefReport::partEnd(qsizetype from, qsizetype length) const {
    from = std::max<qsizetype>(from, 0);
    length = std::max<qsizetype>(length, 1);
    if (from >= m_size) return m_size;
    qsizetype begin = 0;
    const std::string& text = (*m_pieces)[pieceAt(from, begin)];
    const qsizetype pieceEnd = begin + static_cast<qsizetype>(text.size());
    if (pieceEnd - from <= length) return pieceEnd;
    const std::size_t local = static_cast<std::size_t>(from - begin);
    // A line end before from does not count; then the part runs to the first line end beyond
    // length, or to the piece's end.
    std::size_t end = text.rfind('\n', local + static_cast<std::size_t>(length) - 1);
    if (end == std::string::npos || end < local) end = text.find('\n', local + static_cast<std::size_t>(length));
    return end == std::string::npos ? pieceEnd : begin + static_cast<qsizetype>(end) + 1;
}

BriefReport BriefReportFromValue(const QVariant& value) {
    (void)kReadsAsString;
    if (value.metaType() == QMetaType::fromType<BriefReport>()) return value.value<BriefReport>();
    return BriefReport(value.toString());
}
