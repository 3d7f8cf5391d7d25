/*
 * Turns the content lines of vCard text into callbacks. Parse resets the state and hands the bytes
 * to ParseContentLines. That routine calls OnContentLineProperty once per line name, then
 * OnContentLineValue with chunks of the value, and finishes the value with a call whose data is
 * null. The property callback queues a record. At the finishing call, the value callback hands a
 * property record to the virtual OnProperty, or uses BEGIN and END with the VCARD value to push
 * and pop m_components and to raise the begin and end hooks. VCFToContactViewConverter overrides
 * OnProperty to fill a ContactView.
 */
#include "contacts-calendar/VCFParser.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <strings.h>

#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"

namespace {

// The size check comes first, so strcasecmp only runs on five-letter values; "vcard" matches in
// any case.
bool IsVCardComponent(const std::string& value) { return value.size() == 5 && strcasecmp(value.c_str(), "VCARD") == 0; }

}  // namespace

int VCFParser::Parse(const boost::shared_ptr<KVContainerData<std::vector<unsigned char>>>& text) {
    Reset();
    // A null text or container leaves a cleared parser and counts as success.
    if (!text || !text->GetContainer()) return 0;
    const int accepted = ParseContentLines(*text->GetContainer(), this, &VCFParser::OnContentLineProperty,
                                           &VCFParser::OnContentLineValue);
    // A nonzero answer from ParseContentLines gives 0; zero gives 2.
    return accepted ? 0 : 2;
}

void VCFParser::Reset() {
    m_records.clear();
    m_value.clear();
    m_components.clear();
}

void VCFParser::OnContentLineProperty(void* userData, const char* name, const ContentLineParameter* params) {
    VCFParser* self = static_cast<VCFParser*>(userData);
    ContentLineRecord record;
    // BEGIN is queued even when nothing else is, which makes it the only property accepted before
    // the first component.
    if (strcasecmp(name, "BEGIN") == 0) {
        record.kind = ContentLineRecord::kBegin;
        self->m_records.push_back(record);
        return;
    }
    // Properties before any BEGIN are logged and dropped; their value chunks are then dropped too,
    // because the value callback returns on an empty queue.
    if (self->m_records.empty()) {
        ReportErrorLine("VCFParser : OnContentLineProperty", "Property encountered with no BEGIN: %s", name);
        return;
    }
    if (strcasecmp(name, "END") == 0) {
        record.kind = ContentLineRecord::kEnd;
        self->m_records.push_back(record);
        return;
    }
    record.kind = ContentLineRecord::kProperty;
    record.name = name;
    // The parameter array ends at an entry with a null name; a null value is kept as an empty
    // string.
    for (const ContentLineParameter* p = params; p != nullptr && p->name != nullptr; ++p) {
        record.params.emplace_back(p->name, p->value != nullptr ? p->value : "");
    }
    self->m_records.push_back(record);
}

void VCFParser::OnContentLineValue(void* userData, const char* data, int length) {
    VCFParser* self = static_cast<VCFParser*>(userData);
    if (self->m_records.empty()) return;
    if (data != nullptr) {
        // Chunks pile up in m_value until the finishing call with null data.
        self->m_value.insert(self->m_value.end(), data, data + length);
        return;
    }
    std::string value(self->m_value.begin(), self->m_value.end());
    self->m_value.clear();
    // The record being completed is the last one queued, the one whose name started this value.
    ContentLineRecord& last = self->m_records.back();
    switch (last.kind) {
        case ContentLineRecord::kProperty: {
            // Copied before pop_back, since last refers into the queue and would dangle after the
            // pop.
            ContentLineRecord record = last;
            self->m_records.pop_back();
            self->OnProperty(record, value);
            break;
        }
        case ContentLineRecord::kBegin:
            // Only VCARD components are tracked; BEGIN with any other value leaves m_components
            // unchanged.
            if (IsVCardComponent(value)) {
                self->m_components.push_back(kComponentVCard);
                self->OnBeginComponent(kComponentVCard);
            }
            break;
        default:
            // END:VCARD closes a component only when a VCARD is open on top; an unmatched END does
            // nothing.
            if (IsVCardComponent(value) && !self->m_components.empty() &&
                self->m_components.back() == kComponentVCard) {
                self->OnEndComponent(kComponentVCard);
                self->m_components.pop_back();
            }
            break;
    }
    // BEGIN and END records stay queued only to show that a component has
    // been seen; a file of many cards would otherwise pile up two per card.
    if (self->m_records.size() > 2) self->m_records.pop_front();
}

// Only the first TYPE parameter counts, and within it only the text before the first comma.
// Examples: TYPE=work,voice gives 1, TYPE=HOME gives 0, TYPE=cell gives 2, and no TYPE gives 0.
int VCFParser::ParseTypeParameter(const std::vector<std::pair<std::string, std::string>>& params) {
    for (const auto& param : params) {
        if (!boost::iequals(param.first, "type")) continue;
        std::string first = param.second.substr(0, param.second.find(','));
        if (boost::iequals(first, "HOME")) return 0;
        if (boost::iequals(first, "WORK")) return 1;
        return 2;
    }
    return 0;
}

// ---------------------------------------------------------------------------

void VCFToContactViewConverter::Reset() {
    // The parser state is cleared first, then the view is replaced by an empty one.
    VCFParser::Reset();
    m_view = ContactView();
}

// A later name replaces the one kept only when it is longer, so the fullest
// of FN and N wins.
void VCFToContactViewConverter::TakeDisplayName(const std::string& name) {
    // Every name accepted is also appended to allText and summaryText, so both can list several
    // names. Example: FN "Al" is kept, then N composing "Al Smith" replaces it.
    if (name.size() <= m_view.displayName.size()) return;
    m_view.displayName = UTF8ToWide(name);
    m_view.allText += m_view.displayName + L"\n";
    m_view.summaryText += L"Name: " + m_view.displayName + L"\n";
}

void VCFToContactViewConverter::OnProperty(const ContentLineRecord& record, const std::string& value) {
    const std::string& name = record.name;
    if (boost::iequals(name, "FN")) {
        TakeDisplayName(UnescapeText(value));
    } else if (boost::iequals(name, "UID")) {
        // The UID is kept as it stands, without unescaping.
        m_view.uid = value;
    } else if (boost::iequals(name, "N")) {
        std::vector<std::string> parts = SplitStructuredValue(value);
        // Padding to five parts lets the fixed indices below be read safely when N has fewer
        // fields.
        parts.resize(5);
        std::string composed;
        // vCard orders N as family, given, additional, prefix, suffix, so this builds prefix,
        // given, additional, family, suffix with empty parts skipped. Example: "Smith;John;;Dr.;"
        // gives "Dr. John Smith".
        for (int index : {3, 1, 2, 0, 4}) {
            const std::string& part = parts[index];
            if (part.empty()) continue;
            if (!composed.empty()) composed += ' ';
            composed += part;
        }
        TakeDisplayName(composed);
    } else if (boost::iequals(name, "TEL")) {
        std::wstring w = UTF8ToWide(UnescapeText(value));
        // The TYPE value picks the list. Example: TYPE=WORK files the number under 1.
        m_view.phones[ParseTypeParameter(record.params)].push_back(w);
        m_view.allText += w + L"\n";
        m_view.summaryText += L"Phone: " + w + L"\n";
    } else if (boost::iequals(name, "ADR")) {
        std::string joined;
        // Empty address parts are skipped and the rest are joined by newlines; addresses go to
        // allText but not to summaryText.
        for (const std::string& part : SplitStructuredValue(value)) {
            const std::string text = UnescapeText(part);
            if (text.empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += text;
        }
        std::wstring w = UTF8ToWide(joined);
        m_view.addresses[ParseTypeParameter(record.params)].push_back(w);
        m_view.allText += w + L"\n";
    } else if (boost::iequals(name, "NOTE")) {
        // A later NOTE replaces an earlier one in the view, while allText keeps both.
        m_view.note = UTF8ToWide(UnescapeText(value));
        m_view.allText += m_view.note + L"\n";
    } else if (boost::iequals(name, "EMAIL")) {
        std::wstring w = UTF8ToWide(UnescapeText(value));
        m_view.emails[ParseTypeParameter(record.params)].push_back(w);
        m_view.summaryText += L"E-Mail: " + w + L"\n";
        m_view.allText += w + L"\n";
    } else if (boost::iequals(name, "ORG")) {
        std::vector<std::string> parts = SplitStructuredValue(value);
        // Only the first component of ORG is kept, and it is not unescaped.
        if (!parts.empty()) m_view.organization = UTF8ToWide(parts[0]);
    } else if (boost::iequals(name, "TITLE")) {
        m_view.title = UTF8ToWide(UnescapeText(value));
    }
}
