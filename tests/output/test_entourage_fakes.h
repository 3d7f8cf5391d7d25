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

class ScriptedMail : public EmailAssetBase {
public:
    explicit ScriptedMail(int id) : id_(id) { m_name = L"mail" + std::to_wstring(id); }
    int64_t GetSize() override { return 0; }
    bool ConvertToMBOX(std::ostream& out) override {
        out << "From - Mon Jan  1 00:00:00 2024\nSubject: message " << id_ << "\nFrom: a@example.com\n\n"
            << "Body of " << id_ << "\n\n";
        return true;
    }
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut>) override { return false; }
    bool ConvertToPST(pstcore::name_id_map*, boost::shared_ptr<pstcore::message>) override { return false; }

private:
    int id_;
};

class ScriptedContact : public ContactAssetBase {
public:
    ScriptedContact(const std::string& name, bool converts) : name_(name), converts_(converts) {
        m_name = StringToWStringForTest(name);
    }
    int64_t GetSize() override { return 0; }
    bool ConvertToVCF(std::ostream& out, int style) override {
        styles.push_back(style);
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        if (!converts_) return false;  // half a card, then the failure
        out << "N:" << name_ << ";;;;\r\nFN:" << name_ << "\r\nEND:VCARD\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::name_id_map*, boost::shared_ptr<pstcore::message>) override { return false; }
    static std::wstring StringToWStringForTest(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    std::vector<int> styles;

private:
    std::string name_;
    bool converts_;
};

class ScriptedEvent : public CalendarAssetBase {
public:
    ScriptedEvent(const std::string& uid, bool converts) : uid_(uid), converts_(converts) {
        m_name = std::wstring(uid.begin(), uid.end());
    }
    int64_t GetSize() override { return 0; }
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VEVENT\r\nUID:" << uid_ << "\r\n";
        if (!converts_) return false;
        out << "DTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\nDTEND:20240102T110000Z\r\n"
            << "SUMMARY:Event " << uid_ << "\r\nEND:VEVENT\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::name_id_map*, boost::shared_ptr<pstcore::message>) override { return false; }

private:
    std::string uid_;
    bool converts_;
};

class ScriptedTask : public TaskAssetBase {
public:
    int64_t GetSize() override { return 0; }
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::name_id_map*, boost::shared_ptr<pstcore::message>) override { return false; }
};

inline bool Exists(const std::string& path) {
    boost::system::error_code error;
    return boost::filesystem::exists(boost::filesystem::symlink_status(path, error));
}

inline std::string Join(const std::string& a, const std::string& b) {
    return (boost::filesystem::path(a) / b).string();
}

// Captures what the engine writes to ErrorLogFile while it lives.
class ErrorLogCapture {
public:
    ErrorLogCapture() : saved_(ErrorLogFile), file_(std::tmpfile()) { ErrorLogFile = file_; }
    ~ErrorLogCapture() {
        ErrorLogFile = saved_;
        std::fclose(file_);
    }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        return text;
    }

private:
    FILE* saved_;
    FILE* file_;
};

// Whether files in dir take user extended attributes (tmpfs before Linux 6.6
// and some overlay file systems do not).
inline bool FileSystemTakesUserAttributes(const std::string& dir) {
    std::string probe = Join(dir, ".velquist-xattr-probe");
    { std::ofstream(probe) << "x"; }
    bool taken = setxattr(probe.c_str(), "user.velquist.probe", "1", 1, 0) == 0;
    boost::system::error_code error;
    boost::filesystem::remove(probe, error);
    return taken;
}

inline int CountOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::string::size_type at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace velquist_test
