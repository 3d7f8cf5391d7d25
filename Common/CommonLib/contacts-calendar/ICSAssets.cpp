/*
 * Reads .ics files whole and reduces their text to the components inside VCALENDAR. The event
 * asset extracts the components once, when it is built, and copies the result on conversion; the
 * task asset keeps the file text whole and extracts on each ConvertToICS. Both return false from
 * ConvertToICS when the file could not be read.
 */
#include "contacts-calendar/ICSAssets.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <strings.h>

#include "assets/DirectoryFolderSupport.h"
#include "core/KVLineReader.h"
#include "core/Limits.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Compares only the prefix's length; a line shorter than the prefix fails, since its terminating
// NUL differs from the prefix character.
bool StartsWithNoCase(const std::string& line, const char* prefix) {
    return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

bool CopyWhole(const std::stringstream& text, std::ostream& out) {
    out << text.str();
    return true;
}

}  // namespace

bool ReadCalendarFile(const std::string& path, std::string& text, int64_t& size) {
    // Reset first, so a failed read leaves size at 0.
    size = 0;
    if (!ReadWholeItemFile(path, VelquistLimits::kMaxCalendarFileBytes, "ICSAsset", "calendar", text)) return false;
    size = static_cast<int64_t>(text.size());
    return true;
}

std::string ExtractCalendarComponents(const std::string& text) {
    std::istringstream in(text);
    std::vector<char> line;
    // Empty text has no first line and comes back unchanged.
    if (!GetLineAnyEnding(in, line)) return text;
    std::string first(line.begin(), line.end());
    // The first line must be BEGIN:VCALENDAR exactly, apart from case; anything more on it keeps
    // the whole text.
    if (strcasecmp(first.c_str(), "BEGIN:VCALENDAR") != 0) return text;

    // Depth 1 is inside VCALENDAR; every line deeper belongs to a component.
    std::string kept;
    int depth = 1;
    // Trace: BEGIN:VEVENT raises depth to 2 and is kept, SUMMARY is kept at 2, END:VEVENT is kept
    // and drops to 1, VERSION at 1 is dropped, END:VCALENDAR drops to 0 and stops the loop, so
    // later lines are ignored.
    while (depth > 0 && GetLineAnyEnding(in, line)) {
        std::string current(line.begin(), line.end());
        bool begins = StartsWithNoCase(current, "BEGIN:");
        bool ends = StartsWithNoCase(current, "END:");
        if (begins) ++depth;
        // Raising depth before this test keeps BEGIN lines and lowering it after keeps END lines;
        // every kept line gets CR LF whatever its ending was.
        if (depth >= 2) kept += current + "\r\n";
        if (ends) --depth;
    }
    return kept;
}

ICSCalendarEventAsset::ICSCalendarEventAsset(const std::string& path) {
    std::string text;
    m_readable = ReadCalendarFile(path, text, m_size);
    m_text.str(text);
    // An unreadable file leaves the text empty and unextracted.
    if (m_readable) ExtractEvent();
}

void ICSCalendarEventAsset::ExtractEvent() { m_text.str(ExtractCalendarComponents(m_text.str())); }

bool ICSCalendarEventAsset::ConvertToICS(std::ostream& out, int, int) {
    if (!m_readable) return false;
    return CopyWhole(m_text, out);
}

ICSTaskAsset::ICSTaskAsset(const std::string& path) {
    std::string text;
    m_readable = ReadCalendarFile(path, text, m_size);
    m_text.str(text);
}

bool ICSTaskAsset::ConvertToICS(std::ostream& out, int, int) {
    if (!m_readable) return false;
    // Extraction runs on each call; the stored text stays the whole file.
    out << ExtractCalendarComponents(m_text.str());
    return true;
}

}  // namespace KorvaneMIMEEngineCommon
