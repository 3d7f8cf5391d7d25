/*
 * Runs the content-line parser over a buffer and turns its callbacks into component and property
 * events. For each line the parser first reports the head (name and parameters), which HandleHead
 * queues as a record, then the value in chunks that HandleValue collects, ending with a null
 * chunk. FinishLine then passes a property with its value to OnProperty, or, for BEGIN and END of
 * a known component name, pushes or pops the nesting stack around OnBeginComponent and
 * OnEndComponent. The event-view converter uses only OnProperty, gathering properties met directly
 * inside a VEVENT into one view.
 */
#include "contacts-calendar/ICSParser.h"

#include <strings.h>

#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The code of a component name this reader follows, or -1.
int ComponentCode(const std::string& name) {
    // The array index of each name is its Component code: VCALENDAR 0, VTIMEZONE 1, VEVENT 2,
    // VALARM 3.
    static const char* const kNames[] = {"VCALENDAR", "VTIMEZONE", "VEVENT", "VALARM"};
    for (int code = 0; code < 4; ++code)
        if (EqualsNoCase(name, kNames[code])) return code;
    return -1;
}

std::string StripQuotes(const std::string& text) {
    // Only values longer than two characters are unquoted: "\"a\"" gives a, while a bare pair of
    // quotes stays as it is.
    if (text.size() > 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// The first parameter of that name (case-insensitive), quotes removed.
std::string ParameterValue(const ContentLineParameters& parameters, const char* name) {
    // The first matching parameter wins; none gives an empty string.
    for (const auto& parameter : parameters)
        if (EqualsNoCase(parameter.first, name)) return StripQuotes(parameter.second);
    return std::string();
}

std::wstring UnescapedWide(const std::string& value) { return UTF8ToWide(UnescapeText(value)); }

}  // namespace

int ICSParser::Parse(const boost::shared_ptr<KVContainerData<std::vector<unsigned char>>>& data) {
    Reset();
    // Missing data gives 0, as a successful parse does, with all state just cleared.
    if (!data || !data->GetContainer()) return 0;
    const int accepted =
        ParseContentLines(*data->GetContainer(), this, &ICSParser::PropertyCallback, &ICSParser::ValueCallback);
    return accepted ? 0 : 2;
}

void ICSParser::Reset() {
    m_value.clear();
    m_components.clear();
    m_pending.clear();
}

void ICSParser::PropertyCallback(void* self, const char* name, const ContentLineParameter* params) {
    static_cast<ICSParser*>(self)->HandleHead(name, params);
}

void ICSParser::ValueCallback(void* self, const char* data, int length) {
    static_cast<ICSParser*>(self)->HandleValue(data, length);
}

void ICSParser::HandleHead(const char* name, const ContentLineParameter* params) {
    std::string propertyName(name ? name : "");
    if (EqualsNoCase(propertyName, "BEGIN")) {
        // A BEGIN is queued even with nothing pending; it is what lets later heads through.
        m_pending.push_back(ContentLineRecord{ContentLineRecord::kBegin, propertyName, {}});
        return;
    }
    // Before the first BEGIN any other head, END included, is reported and dropped; its value is
    // then ignored too, since HandleValue finds nothing pending.
    if (m_pending.empty()) {
        ReportErrorLine("ICSParser", "Property encountered with no BEGIN: %s", propertyName.c_str());
        return;
    }
    if (EqualsNoCase(propertyName, "END")) {
        m_pending.push_back(ContentLineRecord{ContentLineRecord::kEnd, propertyName, {}});
        return;
    }
    ContentLineRecord record{ContentLineRecord::kProperty, propertyName, {}};
    // The parameter array ends at the entry with a null name; a null value is kept as an empty
    // string.
    for (const ContentLineParameter* p = params; p && p->name; ++p)
        record.parameters.push_back(std::make_pair(std::string(p->name), std::string(p->value ? p->value : "")));
    m_pending.push_back(record);
}

void ICSParser::HandleValue(const char* data, int length) {
    if (m_pending.empty()) return;
    if (data) {
        m_value.insert(m_value.end(), data, data + length);
        return;
    }
    // A null chunk ends the value; the buffer is cleared for the next line.
    FinishLine();
    m_value.clear();
}

void ICSParser::FinishLine() {
    std::string value(m_value.begin(), m_value.end());
    // The last pending record is this line's head, pushed by HandleHead just before its value.
    ContentLineRecord& last = m_pending.back();
    if (last.kind == ContentLineRecord::kProperty) {
        // Copied before pop_back, which destroys the record the reference points to.
        ContentLineRecord record = last;
        m_pending.pop_back();
        OnProperty(record, value);
        return;
    }
    int code = ComponentCode(value);
    // BEGIN or END of a name not in the list (VTODO, for example) leaves the nesting unchanged.
    if (code < 0) return;
    if (last.kind == ContentLineRecord::kBegin) {
        m_components.push_back(code);
        OnBeginComponent(code);
    } else if (!m_components.empty() && m_components.back() == code) {
        OnEndComponent(code);
        m_components.pop_back();
    }
    // BEGIN and END records stay pending: they mark that a component has been
    // seen, so later properties are not reported as orphans. Only one of each
    // kind is needed for that, so repeated ones are not piled up.
    if (m_pending.size() > 2) m_pending.pop_front();
}

void ICSToCalendarEventViewConverter::Reset() {
    ICSParser::Reset();
    // The view is cleared together with the parser state, so a reused converter does not carry
    // fields from an earlier buffer.
    m_view = CalendarEventView();
}

void ICSToCalendarEventViewConverter::OnProperty(const ContentLineRecord& record, const std::string& value) {
    // Only the innermost component counts: properties of a VALARM inside a VEVENT are skipped.
    // With several VEVENTs, single fields take the last value while attendees and text keep
    // growing.
    if (CurrentComponent() != kVEvent) return;
    const std::string& name = record.name;
    if (EqualsNoCase(name, "ORGANIZER")) {
        std::pair<std::wstring, std::wstring> address = ParseCalAddress(record.parameters, value);
        m_view.organizerName = address.first;
        m_view.organizerAddress = address.second;
    } else if (EqualsNoCase(name, "ATTENDEE")) {
        m_view.attendees.push_back(ParseCalAddress(record.parameters, value));
    } else if (EqualsNoCase(name, "UID")) {
        // Kept without unescaping, unlike the text fields.
        m_view.uid = value;
    } else if (EqualsNoCase(name, "LOCATION")) {
        m_view.location = UnescapedWide(value);
        m_view.text += m_view.location + L"\n";
    } else if (EqualsNoCase(name, "SUMMARY")) {
        m_view.summary = UnescapedWide(value);
    } else if (EqualsNoCase(name, "DESCRIPTION")) {
        m_view.description = UnescapedWide(value);
        m_view.text += m_view.description + L"\n";
    } else if (EqualsNoCase(name, "RRULE")) {
        m_view.flag = true;
        m_view.recurrenceRule = UnescapedWide(value);
    } else if (EqualsNoCase(name, "DTSTART")) {
        // Eight characters is the length of a date-only YYYYMMDD value.
        if (value.size() == 8) m_view.flag = true;
        m_view.start = ParseDateTime(record.parameters, value);
    } else if (EqualsNoCase(name, "DTEND")) {
        if (value.size() == 8) m_view.flag = true;
        m_view.end = ParseDateTime(record.parameters, value);
    }
}

std::pair<std::wstring, std::wstring> ICSToCalendarEventViewConverter::ParseCalAddress(
    const ContentLineParameters& parameters, const std::string& value) {
    std::string name = ParameterValue(parameters, "CN");
    std::string address = UnescapeText(value);
    // The prefix is matched without regard to case: "MAILTO:x" gives "x".
    if (address.size() >= 7 && strncasecmp(address.c_str(), "mailto:", 7) == 0) address.erase(0, 7);
    return std::make_pair(UTF8ToWide(name), UTF8ToWide(address));
}

time_t ICSToCalendarEventViewConverter::ParseDateTime(const ContentLineParameters& parameters,
                                                      const std::string& value) {
    // Without a TZID parameter an empty zone name is passed.
    return ParseICalDateTime(value, ParameterValue(parameters, "TZID"));
}

}  // namespace KorvaneMIMEEngineCommon
