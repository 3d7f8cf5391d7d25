/*
 * Answers the application-info queries from a fixed dictionary of the build's bundle constants,
 * the Qt standard paths and the compiler's build date. MainBundleInfo builds that dictionary once,
 * and the free Get* helpers read keys from any dictionary they are given, treating a missing key
 * as an empty value. KVAppInfo's methods pass MainBundleInfo() to those helpers or return fixed
 * text, so tests can call the helpers with a dictionary of their own.
 */
#include "KVAppInfo.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>

#include "BundleInfo.h"
#include "core/DateTimeUtilities.h"

namespace {

// find() rather than operator[] because info is const; an absent key and an empty value both come
// back as "", so callers cannot tell them apart.
std::string ValueForKey(const BundleInfoDictionary& info, const char* key) {
    BundleInfoDictionary::const_iterator found = info.find(key);
    return found == info.end() ? std::string() : found->second;
}

}  // namespace

const BundleInfoDictionary& MainBundleInfo() {
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // and the returned reference stays valid for the rest of the program.
    static const BundleInfoDictionary info = {
        {"CFBundleName", VELQUIST_BUNDLE_NAME},
        {"CFBundleDisplayName", VELQUIST_BUNDLE_NAME},
        {"CFBundleShortVersionString", VELQUIST_BUNDLE_SHORT_VERSION},
        {"CFBundleVersion", VELQUIST_BUNDLE_VERSION},
    };
    return info;
}

std::string GetBundleDisplayName(const BundleInfoDictionary& info) {
    const std::string displayName = ValueForKey(info, "CFBundleDisplayName");
    // An empty display name, whether absent or present but "", falls back to "CFBundleName", which
    // may itself be "".
    return displayName.empty() ? ValueForKey(info, "CFBundleName") : displayName;
}

std::string GetBundleShortVersion(const BundleInfoDictionary& info) {
    return ValueForKey(info, "CFBundleShortVersionString");
}

int GetBundleBuildNumber(const BundleInfoDictionary& info) {
    const std::string version = ValueForKey(info, "CFBundleVersion");
    // Only the last dot counts: for "1.2.345" the dot is at index 3 and substr(4) gives "345";
    // "17" has no dot and is used whole.
    const std::string::size_type dot = version.rfind('.');
    // A trailing dot, as in "1.2.", leaves "", and atoi then gives 0, as it does for any text that
    // does not start with a number.
    const std::string last = dot == std::string::npos ? version : version.substr(dot + 1);
    return std::atoi(last.c_str());
}

std::string GetUserDirectory(int kind) {
    // Documents is the answer for every kind other than 0 and 1.
    QStandardPaths::StandardLocation location = QStandardPaths::DocumentsLocation;
    // Both of the Library folders of other systems are the generic data
    // folder here (~/.local/share).
    if (kind == 0 || kind == 1) location = QStandardPaths::GenericDataLocation;
    QString path = QStandardPaths::writableLocation(location);
    // writableLocation returns an empty string when the location cannot be determined, so the home
    // folder stands in.
    if (path.isEmpty()) path = QDir::homePath();
    return path.toStdString();
}

std::string GetUserLibraryDirectory() { return GetUserDirectory(0); }

time_t ParseBuildDate(const std::string& text) {
    // The compiler pads a one-digit day with a space; the pattern wants one.
    std::string single;
    for (char c : text) {
        // A space is dropped only when the last kept character is also a space, so "Nov  6 2019"
        // becomes "Nov 6 2019" and single spaces stay as they are.
        if (c == ' ' && !single.empty() && single.back() == ' ') continue;
        single += c;
    }
    return ParseDateWithPattern(single, "MMM dd yyyy");
}

std::string KVAppInfo::GetProductName() { return GetBundleDisplayName(MainBundleInfo()); }

std::string KVAppInfo::GetWebDomain() { return "velquist.org"; }

std::string KVAppInfo::GetVersion() { return GetBundleShortVersion(MainBundleInfo()); }

int KVAppInfo::GetBuildNumber() { return GetBundleBuildNumber(MainBundleInfo()); }

std::string KVAppInfo::GetAppDataFolder() {
    // QDir::filePath joins with '/', giving <library>/Korvane/<product name>; nothing here creates
    // the folder.
    return QDir(QString::fromStdString(GetUserLibraryDirectory()))
        .filePath(QStringLiteral("Korvane/") + QString::fromStdString(GetProductName()))
        .toStdString();
}

// __DATE__ is fixed when this file is compiled, so the date changes only when this file is
// rebuilt.
time_t KVAppInfo::GetBuildDate() { return ParseBuildDate(__DATE__); }

std::string KVAppInfo::GetSupportEmail() { return "support@velquist.org"; }
