#include "contacts-calendar/ICalSeriesFiles.h"

#include <strings.h>

#include "contacts-calendar/ContentLineParser.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// The components of one text as its content lines open and close them.
struct IdentityScan {
    ICalEventIdentity identity;
    std::string name;       // of the line being read
    int depth = 0;          // components open
    int topComponents = 0;  // components begun outside any other
    bool inFirstEvent = false;
    bool firstEventDone = false;
    bool firstIsEvent = false;
};

bool Is(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

void OnProperty(void* userData, const char* name, const ContentLineParameter*) {
    static_cast<IdentityScan*>(userData)->name = name;
}

void OnValue(void* userData, const char* data, int length) {
    IdentityScan& scan = *static_cast<IdentityScan*>(userData);
    const std::string value = data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
    // A RECURRENCE-ID of the first event itself (not of an alarm inside it)
    // marks it, whatever its value.
    const bool ownProperty = scan.inFirstEvent && scan.depth == 1;
    if (ownProperty && Is(scan.name, "RECURRENCE-ID")) scan.identity.occurrence = true;
    if (!data) {
        scan.name.clear();
        return;
    }
    if (Is(scan.name, "BEGIN")) {
        if (scan.depth == 0) {
            ++scan.topComponents;
            if (scan.topComponents == 1) scan.firstIsEvent = Is(value, "VEVENT");
            if (!scan.firstEventDone && Is(value, "VEVENT")) scan.inFirstEvent = true;
        }
        ++scan.depth;
    } else if (Is(scan.name, "END")) {
        if (scan.depth > 0) --scan.depth;
        if (scan.depth == 0 && scan.inFirstEvent) {
            scan.inFirstEvent = false;
            scan.firstEventDone = true;
        }
    } else if (ownProperty && Is(scan.name, "UID") && scan.identity.uid.empty()) {
        scan.identity.uid = value;
    }
}

}  // namespace

ICalEventIdentity ReadEventIdentity(const std::string& text) {
    IdentityScan scan;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    // A text the line grammar refuses is no event any other can join.
    if (!ParseContentLines(bytes, &scan, &OnProperty, &OnValue) || !scan.firstEventDone) return ICalEventIdentity();
    scan.identity.onlyEvent = scan.firstIsEvent && scan.topComponents == 1 && scan.depth == 0;
    return scan.identity;
}

std::string ICalSeriesFiles::SeriesFileOf(const std::string& uid) const {
    boost::mutex::scoped_lock lock(m_mutex);
    auto found = m_seriesFiles.find(uid);
    return found == m_seriesFiles.end() ? std::string() : found->second;
}

void ICalSeriesFiles::AddSeriesFile(const std::string& uid, const std::string& path) {
    boost::mutex::scoped_lock lock(m_mutex);
    m_seriesFiles.insert(std::make_pair(uid, path));
}

void ICalSeriesFiles::AddWaiting(const std::string& uid, const WaitingOccurrence& waiting) {
    boost::mutex::scoped_lock lock(m_mutex);
    m_waiting[uid].push_back(waiting);
}

std::vector<ICalSeriesFiles::WaitingOccurrence> ICalSeriesFiles::TakeWaiting(const std::string& uid) {
    boost::mutex::scoped_lock lock(m_mutex);
    std::vector<WaitingOccurrence> taken;
    auto found = m_waiting.find(uid);
    if (found == m_waiting.end()) return taken;
    taken.swap(found->second);
    m_waiting.erase(found);
    return taken;
}

}  // namespace KorvaneMIMEEngineCommon
