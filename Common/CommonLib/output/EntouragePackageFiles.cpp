#include "output/EntouragePackageFiles.h"

#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <sys/xattr.h>

#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "output/EntourageResources.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

#if defined(__APPLE__)
const char kFinderInfoAttribute[] = "com.apple.FinderInfo";
#else
// Linux keeps attributes of other systems in the user namespace, as file
// copies from a Mac (rsync -X, for one) store them.
const char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";
#endif
const size_t kFinderInfoSize = 32;

void PutBigEndian32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

ssize_t ReadAttribute(const char* path, unsigned char* buffer, size_t size) {
#if defined(__APPLE__)
    return getxattr(path, kFinderInfoAttribute, buffer, size, 0, 0);
#else
    return getxattr(path, kFinderInfoAttribute, buffer, size);
#endif
}

int WriteAttribute(const char* path, const unsigned char* buffer, size_t size) {
#if defined(__APPLE__)
    return setxattr(path, kFinderInfoAttribute, buffer, size, 0, 0);
#else
    return setxattr(path, kFinderInfoAttribute, buffer, size, 0);
#endif
}

struct PackageFile {
    const char* resourceName;
    const char* resourceType;
    const char* relativePath;
};

const PackageFile kPackageFiles[] = {
    {"Entourage_Archive", "xml", "Archive.xml"},
    {"Entourage_Info", "plist", "Contents/Info.plist"},
    {"Entourage_PkgInfo", "", "Contents/PkgInfo"},
};

bool WriteTemplate(const PackageFile& file, const fs::path& packagePath) {
    std::string target = (packagePath / file.relativePath).string();
    boost::system::error_code error;
    if (fs::is_regular_file(target, error)) return true;
    const EmbeddedResource* resource = FindEntourageResource(file.resourceName, file.resourceType);
    if (!resource) {
        ReportErrorLine("WriteEntouragePackageFiles", "the template %s is not built in", file.resourceName);
        return false;
    }
    std::ofstream out(target.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(resource->data), static_cast<std::streamsize>(resource->size));
    out.close();
    if (!out) {
        ReportErrorLine("WriteEntouragePackageFiles", "cannot write %s", target.c_str());
        fs::remove(target, error);  // a half-written template is worse than none
        return false;
    }
    return true;
}

}  // namespace

bool SetHFSTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) {
    unsigned char info[kFinderInfoSize];
    std::memset(info, 0, sizeof info);
    if (ReadAttribute(path.c_str(), info, sizeof info) != static_cast<ssize_t>(sizeof info))
        std::memset(info, 0, sizeof info);
    PutBigEndian32(info, type);
    PutBigEndian32(info + 4, creator);
    return WriteAttribute(path.c_str(), info, sizeof info) == 0;
}

bool SetMailboxFileHFSCodes(const std::string& path) {
    return SetHFSTypeAndCreator(path, kHFSTypeMailbox, kHFSCreatorEntourage);
}

bool WriteEntouragePackageFiles(const std::string& packagePath) {
    fs::path package(packagePath);
    std::string contents = (package / "Contents").string();
    boost::system::error_code error;
    if (!fs::is_directory(contents, error))
        KVFileSystem::CreateFolder(StoragePath(boost::make_shared<KVFileSystem::KVPathTraitsFile>(), contents));
    if (!fs::is_directory(contents, error)) {
        ReportErrorLine("WriteEntouragePackageFiles", "cannot create %s", contents.c_str());
        return false;
    }
    bool written = true;
    for (const PackageFile& file : kPackageFiles) written = WriteTemplate(file, package) && written;
    SetHFSTypeAndCreator((package / "Archive.xml").string(), kHFSTypeText, kHFSCreatorEntourage);
    return written;
}

}  // namespace KorvaneMIMEEngineCommon
