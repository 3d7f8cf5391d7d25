#pragma once
// What the engine knows about the application around it, supplied by the
// application at start-up through one process-wide pointer.
#include <ctime>
#include <string>

#include <boost/shared_ptr.hpp>

class IAppInfo {
public:
    virtual ~IAppInfo() {}
    virtual std::string GetProductName() = 0;
    virtual std::string GetWebDomain() = 0;
    virtual std::string GetVersion() = 0;
    virtual int GetBuildNumber() = 0;
    virtual std::string GetAppDataFolder() = 0;  // UTF-8 path
    virtual time_t GetBuildDate() = 0;           // seconds since 1970
    virtual std::string GetSupportEmail() = 0;
};

// The process-wide holder, empty until the application installs its object
// before any engine work; released at exit.
boost::shared_ptr<IAppInfo>& GetAppInfoHolder();
