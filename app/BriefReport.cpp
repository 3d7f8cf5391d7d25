#include "BriefReport.h"

#include <algorithm>

static_assert(sizeof(wchar_t) == sizeof(char32_t), "the engine's wide text is UTF-32");

namespace {

// So that a state value holding the report still reads as a string.
const bool kReadsAsString = QMetaType::registerConverter<BriefReport, QString>(&BriefReport::toString);

}  // namespace

BriefReport::BriefReport(std::wstring&& text) : m_text(std::make_shared<const std::wstring>(std::move(text))) {}

BriefReport::BriefReport(const QString& text) : m_text(std::make_shared<const std::wstring>(text.toStdWString())) {}

QString BriefReport::mid(qsizetype from, qsizetype length) const {
    const qsizetype whole = size();
    from = std::clamp<qsizetype>(from, 0, whole);
    length = std::clamp<qsizetype>(length, 0, whole - from);
    if (length == 0) return QString();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(m_text->data() + from), length);
}

QString BriefReport::toString() const { return mid(0, size()); }

qsizetype BriefReport::partEnd(qsizetype from, qsizetype length) const {
    const qsizetype whole = size();
    if (whole - from <= length) return whole;
    std::size_t end = m_text->rfind(L'\n', static_cast<std::size_t>(from + length - 1));
    if (end == std::wstring::npos || static_cast<qsizetype>(end) < from)
        end = m_text->find(L'\n', static_cast<std::size_t>(from + length));
    return end == std::wstring::npos ? whole : static_cast<qsizetype>(end) + 1;
}

BriefReport BriefReportFromValue(const QVariant& value) {
    (void)kReadsAsString;
    if (value.metaType() == QMetaType::fromType<BriefReport>()) return value.value<BriefReport>();
    return BriefReport(value.toString());
}
