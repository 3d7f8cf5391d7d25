#pragma once
// Helpers shared by the vCard tests: an independent reader (Python's vobject)
// over the files we write, a scratch directory, zone switching, a cancelled
// cancel object and a capture of the diagnostic stream.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <unicode/timezone.h>

#include "assets/ICancelable.h"
#include "core/ErrorLogFile.h"

namespace velquist_test {

// Every property of every card of the given files, one line each:
//   <file name>|<card index>|[group.]NAME|sorted params|value
// with backslash, CR and LF in values written as \\, \r and \n, structured
// values (N, ADR) as their components joined by ";", lists (ORG,
// CATEGORIES) by " + ".
// The files are decoded as strict UTF-8, so a broken byte sequence fails.
// Returns the reader's output; a parse failure makes `ok` false and the
// output holds the Python error.
inline std::string ReadWithVobject(const std::vector<std::string>& paths, bool& ok) {
    static const char* kScript = R"PY(
import os, sys, vobject
def text(v):
    if isinstance(v, bytes): return '<%d bytes>' % len(v)
    if isinstance(v, list): return ' + '.join(text(x) for x in v)
    if hasattr(v, 'family'):
        return ';'.join(text(x) for x in (v.family, v.given, v.additional, v.prefix, v.suffix))
    if hasattr(v, 'street'):
        return ';'.join(text(x) for x in (v.box, v.extended, v.street, v.city, v.region, v.code, v.country))
    return str(v)
def esc(s): return s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n')
for path in sys.argv[1:]:
    data = open(path, 'rb').read().decode('utf-8')
    if data.startswith('\ufeff'): data = data[1:]
    for i, card in enumerate(vobject.readComponents(data, validate=False)):
        if card.name != 'VCARD': raise SystemExit('not a vCard: ' + card.name)
        for child in card.getChildren():
            params = ';'.join(sorted('%s=%s' % (k, ','.join(v)) for k, v in child.params.items()) +
                              sorted(child.singletonparams))
            group = (child.group + '.') if child.group else ''
            print('%s|%d|%s%s|%s|%s' % (os.path.basename(path), i, group, child.name, params, esc(text(child.value))))
)PY";
    boost::filesystem::path script =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vcard-check-%%%%%%%%.py");
    boost::filesystem::path output = script;
    output.replace_extension(".out");
    {
        std::ofstream s(script.string());
        s << kScript;
    }
    std::string command = "/usr/bin/python3 '" + script.string() + "'";
    for (const std::string& p : paths) command += " '" + p + "'";
    command += " > '" + output.string() + "' 2>&1";
    ok = std::system(command.c_str()) == 0;
    std::ifstream in(output.string());
    std::stringstream text;
    text << in.rdbuf();
    boost::filesystem::remove(script);
    boost::filesystem::remove(output);
    return text.str();
}

// A fresh directory under the system's temporary folder, removed with the object.
class ScratchDirectory {
public:
    ScratchDirectory()
        : m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vcard-test-%%%%%%%%")) {
        boost::filesystem::create_directories(m_path);
    }
    ~ScratchDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    const boost::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    boost::filesystem::path m_path;
};

// Sets the process zone (C library and ICU) for one scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (m_hadOld) m_old = old;
        Apply(zone);
    }
    ~ZoneScope() {
        if (m_hadOld) {
            Apply(m_old.c_str());
        } else {
            unsetenv("TZ");
            tzset();
            icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
        }
    }

private:
    static void Apply(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    }
    bool m_hadOld = false;
    std::string m_old;
};

// A cancel object that has been cancelled from the start.
class CancelNow : public KorvaneMIMEEngineCommon::ICancelable {
public:
    bool IsCancelled() override { return true; }
    void Cancel() override {}
};

// Captures what goes to the diagnostic stream during one scope.
class ErrorCapture {
public:
    ErrorCapture() : m_saved(ErrorLogFile), m_file(std::tmpfile()) { ErrorLogFile = m_file; }
    ~ErrorCapture() {
        ErrorLogFile = m_saved;
        std::fclose(m_file);
    }
    std::string Text() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string out;
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, n);
        return out;
    }

private:
    FILE* m_saved;
    FILE* m_file;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace velquist_test
