#pragma once
// The two assets made from an .ics file: a calendar event and a task. Both
// keep the calendar components of their file and copy them when converted.
#include <cstdint>
#include <sstream>
#include <string>

#include "assets/AssetBases.h"
#include "contacts-calendar/ICSParser.h"

namespace KorvaneMIMEEngineCommon {

// The components of a calendar text (every BEGIN ... END block directly inside
// VCALENDAR, CR LF line ends), without the VCALENDAR wrapper and its own
// properties. A text that does not begin with BEGIN:VCALENDAR is kept whole.
std::string ExtractCalendarComponents(const std::string& text);

// Reads a whole .ics file; false (with an "ERROR: " line) when it cannot be
// read or is larger than the engine accepts.
bool ReadCalendarFile(const std::string& path, std::string& text, int64_t& size);

class ICSCalendarEventAsset : public CalendarAssetBase {
public:
    explicit ICSCalendarEventAsset(const std::string& path);

    int GetAssetKind() override { return AssetKindCalendarEvent; }
    // Copies every component of the file; false when the file could not be read.
    bool ConvertToICS(std::ostream& out, int option, int reserved) override;
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return m_size; }

    // Keeps the calendar's components in the event text.
    void ExtractEvent();

private:
    std::stringstream m_text;
    int64_t m_size = 0;
    ICSToCalendarEventViewConverter m_viewConverter;
    bool m_readable = false;
};

class ICSTaskAsset : public TaskAssetBase {
public:
    explicit ICSTaskAsset(const std::string& path);

    int GetAssetKind() override { return AssetKindTask; }
    bool ConvertToICS(std::ostream& out, int option, int reserved) override;
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return m_size; }

private:
    std::stringstream m_text;
    int64_t m_size = 0;
    bool m_readable = false;
};

}  // namespace KorvaneMIMEEngineCommon
