#pragma once
// Folder creation, path values and the naming helpers every file-based store
// uses. Paths are UTF-8 std::string; names are std::wstring (UTF-32).
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <unicode/unistr.h>

// A cloud drive's items. No component of the engine makes a cloud drive; the
// types exist so the folder operations can dispatch on the path's scheme.
class CloudDriveEntity {
public:
    virtual ~CloudDriveEntity() {}
};

class CloudDriveFolder : public CloudDriveEntity {};

// What the folder operations need of a drive. Implementations may throw
// std::exception; the folder operations report it and answer false.
class CloudDrive {
public:
    virtual ~CloudDrive() {}
    // The item at a "/"-rooted path, or empty when there is none.
    virtual boost::shared_ptr<CloudDriveEntity> GetItemAtPath(const std::string& path) = 0;
    // A new folder named name inside parent; empty when none was made.
    virtual boost::shared_ptr<CloudDriveFolder> CreateFolder(const boost::shared_ptr<CloudDriveFolder>& parent,
                                                             const std::string& name) = 0;
    // Every missing folder of the path; true when the last one exists afterwards.
    virtual bool CreateFolderTree(const std::string& path) = 0;
};

namespace KVFileSystem {

// The scheme of a path: what kind of storage the folder operations work on.
class KVPathTraits {
public:
    enum { kSchemeFile = 0, kSchemeRefused = 1, kSchemeCloud = 2 };
    explicit KVPathTraits(int scheme) : scheme(scheme) {}
    virtual ~KVPathTraits() {}
    virtual bool IsLocal() const = 0;
    int scheme;
};

class KVPathTraitsFile : public KVPathTraits {
public:
    KVPathTraitsFile() : KVPathTraits(kSchemeFile) {}
    bool IsLocal() const override { return true; }
};

class KVPathTraitsCloud : public KVPathTraits {
public:
    // Keeps a shared reference to the drive.
    explicit KVPathTraitsCloud(const boost::shared_ptr<CloudDrive>& drive) : KVPathTraits(kSchemeCloud), drive(drive) {}
    bool IsLocal() const override { return false; }
    boost::shared_ptr<CloudDrive> drive;
};

// The value the folder operations take; built by StoragePath.
struct KVPath {
    boost::shared_ptr<KVPathTraits> traits;
    std::string path;  // UTF-8
};

// True only when this call made the folder; sets 0770 on a folder it made.
// Local folders are made through core/RunFolder.h: below the run's output
// folder never through a link.
bool CreateFolder(const KVPath& path);
// True when the folder exists afterwards; sets 0770 only on the last folder,
// and only when this call made it.
bool CreateFolderTree(const KVPath& path);

// Boost.Filesystem converts between wide and narrow paths with the codecvt of
// the environment's locale, which is not UTF-8 under LANG=C and throws under
// an unknown LANG. This makes UTF-8 the default codecvt of
// boost::filesystem::path for the whole process (StringToWString uses the
// same facet explicitly). Runs once at start-up; calling it again is
// harmless.
void UseUTF8ForPaths();

// Writes all of data to the descriptor, going on after interrupted and short
// writes; returns how much went out, fewer bytes only when a write failed
// (errno then says why; EIO when the file took nothing). Only calls write, so
// a signal handler may use it.
std::size_t WriteFully(int fd, const char* data, std::size_t length);

}  // namespace KVFileSystem

KVFileSystem::KVPath StoragePath(const boost::shared_ptr<KVFileSystem::KVPathTraits>& traits, const std::string& path);
bool IsAbsolutePath(const std::string& path);
std::string WideToPathString(const std::wstring& name);
// A path under folder that is free now (nothing there, not even a dangling
// link); "name (n)" with n from 1 when name is taken. Creates nothing. Answers
// "" (with an "ERROR: " line) when the folder cannot be examined.
std::string MakeUniqueOutputPath(const std::string& folder, const std::wstring& name, const std::wstring& extension);
// An ASCII name that is safe as one path component: never "", "." or "..",
// no control characters, no "/" and at most 255 bytes of UTF-8. Costs time
// in proportion to the part of the name that is kept, however long the name.
std::wstring MakeSafeFileName(const std::wstring& name);
// How many characters MakeSafeFileName has handed to the transliterator on
// this thread so far (what its cost follows).
std::uint64_t TransliteratedCharacterCount();
// safeName numbered " (number)", cut where needed so that the number stays
// when MakeSafeFileName and FitNameBeforeSuffix (with suffix) see it again.
std::wstring NumberedFileName(const std::wstring& safeName, unsigned long number, const std::wstring& suffix);
// What two names are compared by when they name siblings on a disk that, like
// a Mac's, ignores letter case and the form of accents: the name in NFC with
// its case folded. Two safe names with the same key would be one file.
std::wstring FileNameKey(const std::wstring& safeName);
// A safe name shortened so that it still fits one path component after suffix
// is appended ("_12.ics", ".mbox"): the file system refuses longer names, and
// the item would be lost. Never "": a name with no room left becomes "_".
std::wstring FitNameBeforeSuffix(const std::wstring& safeName, const std::wstring& suffix);
std::string& UnicodeStringToUTF8(const icu::UnicodeString& text, std::string& target);
std::wstring EncodeNumberAsLetters(const std::wstring& templateName, int number);

namespace KorvaneMIMEEngineCommon {

class ILocationBase : public boost::enable_shared_from_this<ILocationBase> {
public:
    virtual ~ILocationBase() {}
};

class StorageLocation : public ILocationBase {
public:
    explicit StorageLocation(const std::string& path) : m_path(path) {}
    std::string GetPath() const { return m_path; }

private:
    std::string m_path;  // UTF-8
};

boost::shared_ptr<StorageLocation> AsStorageLocation(const boost::shared_ptr<ILocationBase>& location);

}  // namespace KorvaneMIMEEngineCommon
