#pragma once
// The application's side of the engine's IAppInfo: product name, version,
// build number and date as the build fixed them, the per-user data folder,
// and the maker's fixed web domain and support address. Nothing is cached;
// every answer is read again when asked.
#include <ctime>
#include <map>
#include <string>

#include "core/KVAppInfo.h"

// The application's info dictionary: "CFBundleName", "CFBundleDisplayName",
// "CFBundleShortVersionString" and "CFBundleVersion", with the values of the
// build (BundleInfo.h).
typedef std::map<std::string, std::string> BundleInfoDictionary;
const BundleInfoDictionary& MainBundleInfo();

// "CFBundleDisplayName" when it is not empty, else "CFBundleName"; "" when
// the chosen key is absent.
std::string GetBundleDisplayName(const BundleInfoDictionary& info);
// "CFBundleShortVersionString", or "".
std::string GetBundleShortVersion(const BundleInfoDictionary& info);
// The whole-number value of the last "."-separated part of "CFBundleVersion"
// (1.2.345 gives 345, 17 gives 17); 0 when absent or not a number.
int GetBundleBuildNumber(const BundleInfoDictionary& info);

// The user's folders as the platform names them: kind 0 the Library folder,
// 1 Application Support, any other kind Documents. The home folder when the
// platform names none.
std::string GetUserDirectory(int kind);
std::string GetUserLibraryDirectory();

// The compiler's build-date text ("Nov 26 2019", or "Nov  6 2019" with the
// day padded by a space) in seconds since 1970; 0 when it cannot be read.
time_t ParseBuildDate(const std::string& text);

class KVAppInfo : public IAppInfo {
public:
    std::string GetProductName() override;
    std::string GetWebDomain() override;
    std::string GetVersion() override;
    int GetBuildNumber() override;
    // Library / "Korvane" / product name; not created here.
    std::string GetAppDataFolder() override;
    time_t GetBuildDate() override;
    std::string GetSupportEmail() override;
};
