/*
 * Test doubles and helpers for the Entourage package tests. Each scripted asset writes fixed text
 * to the stream it is given, and the contact and event can stop partway and return false, so a
 * test can show what a folder does with a half-written item. The other conversions these doubles
 * override all return false. The helpers are standalone. One checks whether a path exists without
 * following links, one joins paths, and one swaps the global ErrorLogFile for a temporary file for
 * as long as a capture object lives. The last two probe whether the file system accepts user
 * extended attributes and count substrings.
 */
#pragma once
// Items that convert themselves into scripted text (or fail halfway) for the
// Entourage package tests, and small helpers to read what the package holds.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <sys/xattr.h>

#include "assets/AssetBases.h"
#include "core/ErrorLogFile.h"
#include "output_test_support.h"

namespace velquist_test {

// Writes one mbox entry: a "From " separator line, two headers, a blank line and a body that
// carries the id.
class ScriptedMail : public EmailAssetBase {
public:
    // The display name is "mail" followed by the id, e.g. id 3 gives "mail3".
    explicit ScriptedMail(int id) : m_id(id) { m_name = L"mail" + std::to_wstring(id); }
    int64_t GetSize() override { return 0; }
    bool ConvertToMBOX(std::ostream& out) override {
        out << "From - Mon Jan  1 00:00:00 2024\nSubject: message " << m_id << "\nFrom: a@example.com\n\n"
            << "Body of " << m_id << "\n\n";
        return true;
    }
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut>) override { return false; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }

private:
    int m_id;
};

class ScriptedContact : public ContactAssetBase {
public:
    // The name is used both as the card's N and FN value and, widened, as the asset name.
    ScriptedContact(const std::string& name, bool converts) : m_cardName(name), m_converts(converts) {
        m_name = StringToWStringForTest(name);
    }
    int64_t GetSize() override { return 0; }
    bool ConvertToVCF(std::ostream& out, int style) override {
        // The style is recorded before any output, so failing calls are recorded too, and a test
        // can check which vCard style the folder asked for.
        styles.push_back(style);
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        if (!m_converts) return false;  // half a card, then the failure
        out << "N:" << m_cardName << ";;;;\r\nFN:" << m_cardName << "\r\nEND:VCARD\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    // Widens byte by byte, which maps only ASCII names correctly.
    static std::wstring StringToWStringForTest(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    std::vector<int> styles;

private:
    std::string m_cardName;
    bool m_converts;
};

class ScriptedEvent : public CalendarAssetBase {
public:
    ScriptedEvent(const std::string& uid, bool converts) : m_uid(uid), m_converts(converts) {
        m_name = std::wstring(uid.begin(), uid.end());
    }
    int64_t GetSize() override { return 0; }
    // Both int arguments are ignored. The output is a bare VEVENT with no VCALENDAR lines around
    // it.
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VEVENT\r\nUID:" << m_uid << "\r\n";
        // Failure comes after BEGIN and UID have been written, leaving a partial event in the
        // stream.
        if (!m_converts) return false;
        out << "DTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\nDTEND:20240102T110000Z\r\n"
            << "SUMMARY:Event " << m_uid << "\r\nEND:VEVENT\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }

private:
    std::string m_uid;
    bool m_converts;
};

// Always succeeds, so a refusal to store it can only come from the folder.
class ScriptedTask : public TaskAssetBase {
public:
    int64_t GetSize() override { return 0; }
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
};

inline bool Exists(const std::string& path) {
    boost::system::error_code error;
    // symlink_status does not follow links, so a dangling symlink counts as existing. The
    // error_code overload turns failures into false instead of throwing.
    return boost::filesystem::exists(boost::filesystem::symlink_status(path, error));
}

inline std::string Join(const std::string& a, const std::string& b) {
    return (boost::filesystem::path(a) / b).string();
}

// Captures what the engine writes to ErrorLogFile while it lives.
class ErrorLogCapture {
public:
    // Keeps the current global handle and installs a fresh temporary file. The destructor puts the
    // saved one back, so nested captures unwind in reverse order.
    ErrorLogCapture() : m_saved(ErrorLogFile), m_file(std::tmpfile()) { ErrorLogFile = m_file; }
    ~ErrorLogCapture() {
        ErrorLogFile = m_saved;
        std::fclose(m_file);
    }
    std::string Text() {
        // Flushes first so that buffered engine writes are on disk, then rewinds, so each call
        // returns everything written since construction.
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
        return text;
    }

private:
    FILE* m_saved;
    FILE* m_file;
};

// Whether files in dir take user extended attributes (tmpfs before Linux 6.6
// and some overlay file systems do not).
inline bool FileSystemTakesUserAttributes(const std::string& dir) {
    // A hidden file name, so a probe left behind by a crash does not show up in listings.
    std::string probe = Join(dir, ".velquist-xattr-probe");
    { std::ofstream(probe) << "x"; }
    // Flags 0 create or replace the attribute, so a probe left from an earlier run does not make
    // this fail.
    bool taken = setxattr(probe.c_str(), "user.velquist.probe", "1", 1, 0) == 0;
    boost::system::error_code error;
    // Uses the error_code overload, so a cleanup failure does not throw and does not change the
    // answer.
    boost::filesystem::remove(probe, error);
    return taken;
}

inline int CountOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    // Resumes at at + 1, so overlapping matches count: "aa" occurs 3 times in "aaaa".
    for (std::string::size_type at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace velquist_test
