#pragma once
// Event-driven reader of iCalendar text. ICSParser drives the content-line
// parser over a whole buffer, tracks the component nesting (VCALENDAR,
// VTIMEZONE, VEVENT, VALARM) and hands every finished property to a handler;
// ICSToCalendarEventViewConverter collects the VEVENT properties into a
// CalendarEventView.
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "contacts-calendar/ContentLineParser.h"
#include "core/KVDataStream.h"

namespace KorvaneMIMEEngineCommon {

typedef std::vector<std::pair<std::string, std::string>> ContentLineParameters;

// One line whose head has been read: BEGIN, END or a property.
struct ContentLineRecord {
    enum { kBegin = 0, kEnd = 1, kProperty = 2 };
    int kind;
    std::string name;
    ContentLineParameters parameters;  // a parameter without "=" has an empty value
};

class ICSParser {
public:
    enum Component { kVCalendar = 0, kVTimeZone = 1, kVEvent = 2, kVAlarm = 3 };

    ICSParser() {}
    virtual ~ICSParser() {}

    // 0 when the whole buffer was parsed, 2 when the content-line parser
    // refused it (one "ERROR: " line says why).
    virtual int Parse(const boost::shared_ptr<KVContainerData<std::vector<unsigned char>>>& data);
    virtual void OnProperty(const ContentLineRecord& record, const std::string& value) = 0;
    virtual void OnBeginComponent(int component) = 0;
    virtual void OnEndComponent(int component) = 0;
    virtual void Reset();

protected:
    // The component the parser is inside, or -1 outside any known one.
    int CurrentComponent() const { return m_components.empty() ? -1 : m_components.back(); }

private:
    static void PropertyCallback(void* self, const char* name, const ContentLineParameter* params);
    static void ValueCallback(void* self, const char* data, int length);
    void HandleHead(const char* name, const ContentLineParameter* params);
    void HandleValue(const char* data, int length);
    void FinishLine();

    std::deque<ContentLineRecord> m_pending;
    std::vector<char> m_value;
    std::deque<int> m_components;
};

struct CalendarEventView {
    std::wstring organizerName;
    std::wstring organizerAddress;
    std::wstring summary;
    std::wstring description;
    std::wstring location;
    std::wstring recurrenceRule;
    time_t start = 0;
    time_t end = 0;
    std::vector<std::pair<std::wstring, std::wstring>> attendees;  // (name, address), file order
    std::string uid;                                               // raw value
    bool flag = false;                                             // recurring, or a date-only start or end
    std::wstring text;  // every LOCATION and DESCRIPTION, each followed by "\n"
};

class ICSToCalendarEventViewConverter : public ICSParser {
public:
    ICSToCalendarEventViewConverter() {}

    void OnProperty(const ContentLineRecord& record, const std::string& value) override;
    void OnBeginComponent(int) override {}
    void OnEndComponent(int) override {}
    void Reset() override;

    const CalendarEventView& GetView() const { return m_view; }

    // (CN without its quotes, address without a leading "mailto:").
    static std::pair<std::wstring, std::wstring> ParseCalAddress(const ContentLineParameters& parameters,
                                                                 const std::string& value);
    // The value in its TZID's zone ("Z": UTC; no TZID: the default zone).
    static time_t ParseDateTime(const ContentLineParameters& parameters, const std::string& value);

private:
    CalendarEventView m_view;
};

}  // namespace KorvaneMIMEEngineCommon
