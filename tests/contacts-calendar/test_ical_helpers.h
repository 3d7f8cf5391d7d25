#pragma once
// Shared pieces of the iCalendar tests: zone switching, building appointment
// records from small XML fixtures, and running the independent Python readers.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <pugixml.hpp>
#include <unicode/timezone.h>

#include "olm/OLMAppointment.h"
#include "test_vcard_support.h"

namespace velquist_test {

// Sets the process zone for the C library and ICU alike, for one scope.
using ScopedZone = velquist_test::ZoneScope;
using velquist_test::WriteFile;

// One appointment element built from the children given as XML text; the
// document lives as long as the fixture.
struct AppointmentFixture {
    explicit AppointmentFixture(const std::string& children) {
        std::string xml = "<appointments><appointment>" + children + "</appointment></appointments>";
        doc.load_buffer(xml.data(), xml.size());
        record.reset(new OLMAppointment(doc.child("appointments").child("appointment")));
    }
    pugi::xml_document doc;
    std::unique_ptr<OLMAppointment> record;
};

inline std::string TempPath(const std::string& stem) {
    return (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(stem + "-%%%%-%%%%" + ".ics"))
        .string();
}

// Runs the Debian interpreter (which has icalendar and recurring_ical_events)
// on a script; the exit status and everything it printed come back.
inline int RunPython(const std::string& script, const std::string& argument, std::string& output) {
    std::string scriptPath = TempPath("ical-check");
    WriteFile(scriptPath, script);
    std::string command = "/usr/bin/python3 '" + scriptPath + "' '" + argument + "' 2>&1";
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    boost::filesystem::remove(scriptPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Parses the calendar file with icalendar and prints nothing on success.
inline int ParsesWithICalendar(const std::string& path, std::string& output) {
    static const char* const kScript =
        "import sys, icalendar\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "cal = icalendar.Calendar.from_ical(data)\n"
        "for event in cal.walk('VEVENT'):\n"
        "    event.decoded('DTSTART')\n"
        "    for key in event.keys():\n"
        "        if key != 'CATEGORIES': event.decoded(key)\n";
    return RunPython(kScript, path, output);
}

}  // namespace velquist_test
