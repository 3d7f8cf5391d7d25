// The iCalendar reader: component nesting, the event view, and what it does
// with text it cannot use.
#include <cstdio>
#include <sstream>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "contacts-calendar/ICSAssets.h"
#include "contacts-calendar/ICSParser.h"
#include "contacts-calendar/ICalEventWriter.h"
#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "test_ical_helpers.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> Buffer(const std::string& text) {
    return MakeMemoryDataStream(boost::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
}

// Collects what ErrorLogFile receives while it lives.
class CapturedErrors {
public:
    CapturedErrors() : m_old(ErrorLogFile), m_file(tmpfile()) { ErrorLogFile = m_file; }
    ~CapturedErrors() {
        ErrorLogFile = m_old;
        fclose(m_file);
    }
    std::string Text() {
        std::string text;
        rewind(m_file);
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
        return text;
    }

private:
    FILE* m_old;
    FILE* m_file;
};

// Records the component events, to show the nesting the parser follows.
class Trace : public ICSParser {
public:
    void OnProperty(const ContentLineRecord& record, const std::string& value) override {
        log += record.name + "=" + value + "@" + std::to_string(CurrentComponent()) + " ";
    }
    void OnBeginComponent(int code) override { log += "+" + std::to_string(code) + " "; }
    void OnEndComponent(int code) override { log += "-" + std::to_string(code) + " "; }
    std::string log;
};

}  // namespace

TEST(ICalReader, FollowsTheComponentNesting) {
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {"BEGIN:VCALENDAR\r\nBEGIN:vevent\r\nSUMMARY:a\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", "+0 +2 SUMMARY=a@2 -2 -0 "},
        // An END that does not close the innermost component is ignored.
        {"BEGIN:VEVENT\r\nBEGIN:VALARM\r\nEND:VEVENT\r\nX:1\r\nEND:VALARM\r\nEND:VEVENT\r\n", "+2 +3 X=1@3 -3 -2 "},
        // Unknown components are not followed.
        {"BEGIN:VTODO\r\nSUMMARY:t\r\nEND:VTODO\r\n", "SUMMARY=t@-1 "},
    };
    for (const auto& c : cases) {
        Trace trace;
        EXPECT_EQ(0, trace.Parse(Buffer(c.text)));
        EXPECT_EQ(c.log, trace.log) << c.text;
    }
}

TEST(ICalReader, PropertyBeforeAnyBeginIsReportedAndSkipped) {
    CapturedErrors errors;
    Trace trace;
    EXPECT_EQ(0, trace.Parse(Buffer("SUMMARY:early\r\nBEGIN:VEVENT\r\nSUMMARY:late\r\nEND:VEVENT\r\n")));
    EXPECT_EQ("+2 SUMMARY=late@2 -2 ", trace.log);
    std::string text = errors.Text();
    EXPECT_EQ(0u, text.find("ERROR: ")) << text;
    EXPECT_NE(std::string::npos, text.find("Property encountered with no BEGIN:"));
    EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR"));  // once
}

TEST(ICalReader, FillsTheEventView) {
    velquist_test::ScopedZone zone("America/New_York");
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:abc\\,1\r\n"
        "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
        "ATTENDEE;CN=\"Doe: J\";ROLE=REQ-PARTICIPANT:MAILTO:j@example.com\r\n"
        "ATTENDEE:x@example.com\r\n"
        "SUMMARY:Plan\\, review\\; ship\r\n"
        "DESCRIPTION:one\\ntwo\r\n"
        "LOCATION:Room\r\n"
        "  4\r\n"
        "DTSTART:20140113\r\n"
        "DTEND:20140113T000000Z\r\n"
        "BEGIN:VALARM\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    ICSToCalendarEventViewConverter converter;
    ASSERT_EQ(0, converter.Parse(Buffer(text)));
    const CalendarEventView& view = converter.GetView();
    EXPECT_EQ("abc\\,1", view.uid);
    EXPECT_EQ(L"Boss", view.organizerName);
    EXPECT_EQ(L"boss@example.com", view.organizerAddress);
    ASSERT_EQ(2u, view.attendees.size());
    EXPECT_EQ(L"Doe: J", view.attendees[0].first);
    EXPECT_EQ(L"j@example.com", view.attendees[0].second);
    EXPECT_EQ(L"", view.attendees[1].first);
    EXPECT_EQ(L"x@example.com", view.attendees[1].second);
    EXPECT_EQ(L"Plan, review; ship", view.summary);
    EXPECT_EQ(L"one\ntwo", view.description);  // the alarm's DESCRIPTION never reaches the view
    EXPECT_EQ(L"Room 4", view.location);
    EXPECT_EQ(L"one\ntwo\nRoom 4\n", view.text);
    EXPECT_EQ(1389589200, view.start);  // midnight in New York
    EXPECT_EQ(1389571200, view.end);
    EXPECT_TRUE(view.flag);

    // A second parse starts from an empty view.
    ASSERT_EQ(0, converter.Parse(Buffer("BEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\n")));
    EXPECT_EQ(L"x", converter.GetView().summary);
    EXPECT_TRUE(converter.GetView().attendees.empty());
    EXPECT_FALSE(converter.GetView().flag);
}

TEST(ICalReader, RefusedTextFailsCleanly) {
    const char* const broken[] = {
        "BEGIN:VEVENT\r\nSUMMARY;:x\r\nEND:VEVENT\r\n",            // empty parameter name
        "BEGIN:VEVENT\r\nSUMMARY;X=:x\r\nEND:VEVENT\r\n",          // empty parameter value
        "BEGIN:VEVENT\r\nATTACH;ENCODING=BASE64;BASE64:@@@@\r\n",  // undecodable base64
    };
    CapturedErrors errors;
    for (const char* text : broken) {
        ICSToCalendarEventViewConverter converter;
        EXPECT_EQ(2, converter.Parse(Buffer(text))) << text;
    }
    ICSToCalendarEventViewConverter converter;
    EXPECT_EQ(0, converter.Parse(Buffer("")));
}

// What the writer escapes, the reader gives back.
TEST(ICalReader, ReadsWhatTheWriterWrites) {
    velquist_test::ScopedZone zone("Europe/Berlin");
    velquist_test::AppointmentFixture fixture(
        "<OPFCalendarEventCopyStartTime>2019-03-05T16:30:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2019-03-05T17:00:00</OPFCalendarEventCopyEndTime>"
        "<OPFCalendarEventCopySummary>A, B; C \\ D</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyAttendeeList><appointmentAttendee OPFCalendarAttendeeAddress=\"a@example.com\" "
        "OPFCalendarAttendeeName=\"Doe; J: Jr\"/></OPFCalendarEventCopyAttendeeList>"
        "<OPFCalendarEventCopyDescriptionPlain>x\ny</OPFCalendarEventCopyDescriptionPlain>");
    OLMAppointmentToICSConverter writer;
    std::ostringstream out;
    writer.Convert(out, *fixture.record);
    ICSToCalendarEventViewConverter reader;
    ASSERT_EQ(0, reader.Parse(Buffer("BEGIN:VCALENDAR\r\n" + out.str() + "END:VCALENDAR\r\n")));
    const CalendarEventView& view = reader.GetView();
    EXPECT_EQ(L"A, B; C \\ D", view.summary);
    EXPECT_EQ(L"x\ny", view.description);
    EXPECT_EQ(1551803400, view.start);
    EXPECT_EQ(1551805200, view.end);
    ASSERT_EQ(1u, view.attendees.size());
    EXPECT_EQ(L"Doe; J: Jr", view.attendees[0].first);
    EXPECT_EQ(L"a@example.com", view.attendees[0].second);
}

// RFC 5545 unfolds by removing the line break and the one blank after it; a
// folded value must come back without an extra space. The content-line
// parser currently puts a space in its place, so every value the writers
// fold (each 75 bytes) is read back changed.
TEST(ICalReader, FoldedValuesComeBackUnchanged) {
    ICSToCalendarEventViewConverter reader;
    ASSERT_EQ(0, reader.Parse(Buffer("BEGIN:VEVENT\r\nSUMMARY:ab\r\n cd\r\nEND:VEVENT\r\n")));
    EXPECT_EQ(L"abcd", reader.GetView().summary);
}

// Damaged calendars: bytes flipped, dropped and cut at random from a valid
// one must never crash or hang the reader or the component extraction.
TEST(ICalReader, MangledCalendarsFailCleanly) {
    const std::string valid =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\n"
        "ATTENDEE;CN=\"Doe: J\";RSVP=TRUE:MAILTO:j@example.com\r\n"
        "DTSTART;TZID=\"Europe/Berlin\":20190305T173000\r\nSUMMARY:a\\, b\r\n"
        "ATTACH;ENCODING=BASE64;VALUE=BINARY:aGVsbG8gd29ybGQ=\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const char alphabet[] = ":;=\"\\,\r\n BEGINEND\x80\xff";
    unsigned seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    CapturedErrors errors;  // the damage is reported there, not on the test's output
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        for (int edits = 1 + next() % 6; edits > 0; --edits) {
            size_t at = next() % text.size();
            switch (next() % 3) {
                case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
                case 1: text.erase(at, 1 + next() % 4); break;
                default: text.resize(at + 1); break;
            }
            if (text.empty()) text = "B";
        }
        ICSToCalendarEventViewConverter converter;
        int result = converter.Parse(Buffer(text));
        EXPECT_TRUE(result == 0 || result == 2);
        ExtractCalendarComponents(text);
    }
}
