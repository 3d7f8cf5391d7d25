/*
 * Writes the package's built-in templates and stamps HFS type and creator codes into a file's
 * Finder information extended attribute. WriteEntouragePackageFiles first makes the Contents
 * folder, then hands each kPackageFiles entry to WriteTemplate, which finds its data with
 * FindEntourageResource and writes it relative to a descriptor of the containing folder.
 * Archive.xml then gets its codes through SetHFSTypeAndCreator, which reads the attribute,
 * overwrites its first eight bytes and writes it back through the same descriptor.
 */
#include "output/EntouragePackageFiles.h"

#include <cerrno>
#include <cstring>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/RunFolder.h"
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
// The attribute is read and written as exactly this many bytes; a read of any other length counts
// as no attribute.
const size_t kFinderInfoSize = 32;

// Most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
void PutBigEndian32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// Returns the byte count read, or -1 with errno set; the macOS form takes an extra position and
// options, both 0.
ssize_t ReadAttribute(int fd, unsigned char* buffer, size_t size) {
#if defined(__APPLE__)
    return fgetxattr(fd, kFinderInfoAttribute, buffer, size, 0, 0);
#else
    return fgetxattr(fd, kFinderInfoAttribute, buffer, size);
#endif
}

// Flags 0 create the attribute or replace an existing one; 0 is returned on success.
int WriteAttribute(int fd, const unsigned char* buffer, size_t size) {
#if defined(__APPLE__)
    return fsetxattr(fd, kFinderInfoAttribute, buffer, size, 0, 0);
#else
    return fsetxattr(fd, kFinderInfoAttribute, buffer, size, 0);
#endif
}

struct PackageFile {
    const char* resourceName;
    const char* resourceType;
    const char* relativePath;
};

// The Contents entries need their folder to exist, which WriteEntouragePackageFiles makes before
// any template is written.
const PackageFile kPackageFiles[] = {
    {"Entourage_Archive", "xml", "Archive.xml"},
    {"Entourage_Info", "plist", "Contents/Info.plist"},
    {"Entourage_PkgInfo", "", "Contents/PkgInfo"},
};

// A template already in the package (from an earlier opening) is kept; one
// that is made is made new, never through something put at its place.
bool WriteTemplate(const PackageFile& file, const fs::path& packagePath) {
    const std::string target = (packagePath / file.relativePath).string();
    std::string name;
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenContainingFolder(target, name);
    struct stat status;
    // With AT_SYMLINK_NOFOLLOW a link at the name is not followed, so only a regular file counts
    // as present; a link or folder falls through to the new-file open.
    if (folder && ::fstatat(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
        return true;
    const EmbeddedResource* resource = FindEntourageResource(file.resourceName, file.resourceType);
    if (!resource) {
        ReportErrorLine("WriteEntouragePackageFiles", "the template %s is not built in", file.resourceName);
        return false;
    }
    KVFileSystem::FileDescriptor out;
    // When the containing folder could not be opened, out stays empty and the same error path
    // reports it.
    if (folder) out = KVFileSystem::OpenFileAt(folder.Get(), name, KVFileSystem::FileOpening::kNewFile);
    if (!out) {
        ReportErrorLine("WriteEntouragePackageFiles", "cannot write %s - %s", target.c_str(), std::strerror(errno));
        return false;
    }
    // Success needs every byte of the template written.
    const bool written = KVFileSystem::WriteFully(out.Get(), reinterpret_cast<const char*>(resource->data),
                                                  resource->size) == resource->size;
    // A failed close also counts as a failed write.
    if (out.Close() && written) return true;
    ReportErrorLine("WriteEntouragePackageFiles", "cannot write %s", target.c_str());
    ::unlinkat(folder.Get(), name.c_str(), 0);  // a half-written template is worse than none
    return false;
}

}  // namespace

bool SetHFSTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) {
    // The codes go on the file itself, never on what a link at its place names.
    KVFileSystem::FileDescriptor file = KVFileSystem::OpenFile(path, KVFileSystem::FileOpening::kExistingFile);
    if (!file) return false;
    unsigned char info[kFinderInfoSize];
    std::memset(info, 0, sizeof info);
    // Resets the buffer on a failed or short read so that no partial bytes survive; the 24 bytes
    // after the codes are then zero.
    if (ReadAttribute(file.Get(), info, sizeof info) != static_cast<ssize_t>(sizeof info))
        std::memset(info, 0, sizeof info);
    PutBigEndian32(info, type);
    PutBigEndian32(info + 4, creator);
    return WriteAttribute(file.Get(), info, sizeof info) == 0;
}

bool SetMailboxFileHFSCodes(const std::string& path) {
    return SetHFSTypeAndCreator(path, kHFSTypeMailbox, kHFSCreatorEntourage);
}

bool WriteEntouragePackageFiles(const std::string& packagePath) {
    fs::path package(packagePath);
    std::string contents = (package / "Contents").string();
    if (!KVFileSystem::OpenFolder(contents, true, false, nullptr)) {
        ReportErrorLine("WriteEntouragePackageFiles", "cannot create %s", contents.c_str());
        return false;
    }
    bool written = true;
    // WriteTemplate comes first in the && so that every entry is attempted after a failure, and
    // written stays false once any fails.
    for (const PackageFile& file : kPackageFiles) written = WriteTemplate(file, package) && written;
    // Its result leaves the return value unchanged.
    SetHFSTypeAndCreator((package / "Archive.xml").string(), kHFSTypeText, kHFSCreatorEntourage);
    return written;
}

}  // namespace KorvaneMIMEEngineCommon
