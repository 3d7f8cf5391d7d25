/*
 * Gives the engine one way to reach folders and files without following links planted beneath a
 * run's folder. Each live RunFolder keeps a shared Registration (path and open descriptor) in a
 * process-wide registry. A path inside a registered folder is reached by walking its components
 * from a duplicate of that descriptor, each opened with O_NOFOLLOW. Any other path is opened as
 * given, and missing folders are made by recursing on the parent. FileDescriptor owns every
 * descriptor along the way, so each early return closes what was opened.
 */
#include "core/RunFolder.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"

namespace KVFileSystem {

FileDescriptor::~FileDescriptor() { Close(); }

// The self check matters: without it, a self-move would close the descriptor and then take back
// the -1 left behind.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int FileDescriptor::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// The number is cleared even when close fails, so a later Close or the destructor never closes a
// number the process has since reused.
bool FileDescriptor::Close() {
    if (m_fd < 0) return true;
    const int savedErrno = errno;
    // On Linux the descriptor is gone even when close is interrupted.
    const bool closed = ::close(m_fd) == 0 || errno == EINTR;
    m_fd = -1;
    if (closed) errno = savedErrno;
    return closed;
}

namespace {

// Descriptors of folders are only walked through and examined; a folder that
// may be searched but not listed still serves.
#if defined(O_PATH)
const int kFolderAccess = O_PATH;
#else
const int kFolderAccess = O_RDONLY;
#endif
// O_DIRECTORY refuses anything but a folder, and O_NOFOLLOW refuses a link as the last component.
const int kFolderFlags = kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// For example, "out/run//" becomes "out/run", while "/" and "///" both become "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path[path.size() - 1] == '/') path.erase(path.size() - 1);
    return path;
}

bool IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// For example, "out/run/x" splits into "out/run" and "x", "/x" into "/" and "x", and "x" into "."
// and "x". A trailing slash would leave an empty name, so callers strip slashes first.
void SplitLast(const std::string& path, std::string& parent, std::string& name) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        parent = ".";
        name = path;
    } else {
        parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

// The descriptor is closed only when the last shared owner lets go. A lookup holding a copy
// therefore keeps it open even if the RunFolder is destroyed during the walk.
struct RunFolder::Registration {
    Registration(const std::string& folderPath, int descriptor) : path(folderPath), fd(descriptor) {}
    ~Registration() { ::close(fd); }
    const std::string path;
    const int fd;
};

namespace {

typedef std::shared_ptr<RunFolder::Registration> RegistrationPtr;

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<RegistrationPtr>& Registry() {
    static std::vector<RegistrationPtr> registry;
    return registry;
}

// The run's folder path lies in (the innermost one, should runs nest), and
// the components of path below it; empty when path lies in none.
RegistrationPtr FindRunFolder(const std::string& path, std::vector<std::string>& below) {
    RegistrationPtr found;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (const RegistrationPtr& run : Registry()) {
            const std::string& top = run->path;
            // The character after the prefix must be a slash or the end of the path, so
            // "/out/run2" is not taken to lie inside "/out/run". When runs nest, the longest
            // matching path wins.
            const bool inside =
                path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
            if (inside && (!found || top.size() > found->path.size())) found = run;
        }
    }
    below.clear();
    if (!found) return found;
    std::string::size_type at = found->path.size();
    // For example, "/out/run/a//./b" under "/out/run" yields "a" and "b"; the empty and "."
    // components are dropped. A ".." is kept, and OpenChildFolder later refuses it with EINVAL.
    while (at < path.size()) {
        const std::string::size_type slash = path.find('/', at);
        const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
        const std::string component = path.substr(at, end - at);
        if (!component.empty() && component != ".") below.push_back(component);
        at = end + 1;
    }
    return found;
}

// The folder name in folder, opened without following a link. A link there
// fails with ELOOP, as a file would with ENOTDIR.
FileDescriptor OpenFolderEntry(int folder, const std::string& name, int flags) {
    FileDescriptor child(::openat(folder, name.c_str(), flags));
    struct stat status;
    // When openat reports ENOTDIR, the entry is examined without following it, and a link is
    // reported as ELOOP.
    if (!child && errno == ENOTDIR && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
        errno = ELOOP;
    return child;
}

// The folder name in folder, never through a link. A folder made here gets
// 0770 when restrict is set: it is made 0700, so nobody else can put
// anything into it before the mode is set on the folder really opened.
FileDescriptor OpenChildFolder(int folder, const std::string& name, bool create, bool restrict, bool* made) {
    if (!IsOneComponent(name)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    FileDescriptor child = OpenFolderEntry(folder, name, kFolderFlags);
    // The result is returned as is when it opened, when it failed for any reason other than a
    // missing entry, or when creating was not asked for.
    if (child || errno != ENOENT || !create) return child;
    if (::mkdirat(folder, name.c_str(), restrict ? 0700 : 0777) != 0) {
        // Made meanwhile by someone else: taken only when it is a folder.
        if (errno != EEXIST) return FileDescriptor();
        return OpenFolderEntry(folder, name, kFolderFlags);
    }
    if (made) *made = true;
    if (!restrict) return OpenFolderEntry(folder, name, kFolderFlags);
    // The folder is reopened with O_RDONLY rather than kFolderFlags because fchmod refuses an
    // O_PATH descriptor.
    FileDescriptor own = OpenFolderEntry(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (own && ::fchmod(own.Get(), 0770) != 0)
        ReportErrorText("Unable to change permission on folder - %s", std::strerror(errno));
    return own;
}

FileDescriptor WalkBelowRunFolder(const RunFolder::Registration& run, const std::vector<std::string>& below,
                                  bool create, bool parents, bool restrictLast, bool* made) {
    // The walk works on a duplicate, so the closes during the walk never touch the registration's
    // own descriptor. With no components below, the duplicate itself is the result.
    FileDescriptor current(::fcntl(run.fd, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; current && i < below.size(); ++i) {
        // Intermediate folders are made only with parents; restrict and made apply only to the
        // last component. A failing step leaves current empty with its errno, which ends the loop.
        const bool last = i + 1 == below.size();
        current = OpenChildFolder(current.Get(), below[i], create && (parents || last), last && restrictLast,
                                  last ? made : nullptr);
    }
    return current;
}

FileDescriptor OpenFolderPath(const std::string& path, bool create, bool parents, bool restrictLast, bool* made) {
    const std::string folder = WithoutTrailingSlashes(path);
    if (folder.empty()) {
        errno = ENOENT;
        return FileDescriptor();
    }
    std::vector<std::string> below;
    RegistrationPtr run = FindRunFolder(folder, below);
    if (run) return WalkBelowRunFolder(*run, below, create, parents, restrictLast, made);

    // Not inside a run's folder: the path is the caller's, links and all.
    FileDescriptor opened(::open(folder.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC));
    if (opened || errno != ENOENT || !create) return opened;
    std::string parentPath, name;
    SplitLast(folder, parentPath, name);
    // The recursion creates the parent only when parents is set. For example, making "/a/b/c"
    // without parents while "/a/b" is missing ends in ENOENT. The recursion stops at "/" or ".",
    // which open.
    FileDescriptor parent = OpenFolderPath(parentPath, parents, parents, false, nullptr);
    if (!parent) return parent;
    return OpenChildFolder(parent.Get(), name, true, restrictLast, made);
}

}  // namespace

std::unique_ptr<RunFolder> RunFolder::Make(const std::string& path) {
    const std::string folder = WithoutTrailingSlashes(path);
    // mkdir fails with EEXIST when anything already has the name, so the run never adopts a folder
    // that someone else made.
    if (::mkdir(folder.c_str(), 0777) != 0) return std::unique_ptr<RunFolder>();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unique_ptr<RunFolder>();
    RegistrationPtr registration = std::make_shared<Registration>(folder, fd);
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().push_back(registration);
    }
    return std::unique_ptr<RunFolder>(new RunFolder(registration));
}

RunFolder::RunFolder(std::shared_ptr<Registration> registration) : m_registration(registration) {}

// This removes only the registry's copy of the registration. The descriptor stays open until every
// walk holding it has finished.
RunFolder::~RunFolder() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::vector<RegistrationPtr>& registry = Registry();
    for (std::size_t i = 0; i < registry.size(); ++i) {
        if (registry[i] == m_registration) {
            registry.erase(registry.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

const std::string& RunFolder::GetPath() const { return m_registration->path; }

FileDescriptor OpenFolder(const std::string& path, bool create, bool parents, bool* made) {
    // made is reset first, so it stays false on every path that makes nothing.
    if (made) *made = false;
    return OpenFolderPath(path, create, parents, true, made);
}

FileDescriptor OpenFolderAt(int folder, const std::string& name, bool create, bool* made) {
    if (made) *made = false;
    return OpenChildFolder(folder, name, create, true, made);
}

FileDescriptor OpenContainingFolder(const std::string& path, std::string& name) {
    std::string parent;
    SplitLast(WithoutTrailingSlashes(path), parent, name);
    // A path naming ".", ".." or "/" has no component to open and fails with EINVAL.
    if (!IsOneComponent(name)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    return OpenFolderPath(parent, false, false, false, nullptr);
}

FileDescriptor OpenFileAt(int folder, const std::string& name, FileOpening how) {
    if (!IsOneComponent(name)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    // Not blocking: a pipe put in a file's place would otherwise hold the
    // open until someone reads it.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (how) {
        // kNewFile replaces the flags outright: O_EXCL with O_CREAT fails on any existing name, so
        // the fstat checks below are not needed.
        case FileOpening::kNewFile: flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC; break;
        case FileOpening::kAppendedFile: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
        case FileOpening::kUpdatedFile: flags |= O_RDWR | O_CREAT; break;
        case FileOpening::kExistingFile: flags |= O_RDWR; break;
        case FileOpening::kReadFile: flags |= O_RDONLY; break;
    }
    FileDescriptor file(::openat(folder, name.c_str(), flags, 0666));
    // Every other kind may have met an existing file and is checked below.
    if (!file || how == FileOpening::kNewFile) return file;
    struct stat status;
    if (::fstat(file.Get(), &status) != 0) return FileDescriptor();
    // A pipe or device is reported as EINVAL, and a folder as EISDIR.
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return FileDescriptor();
    }
    // A second name is a link too: the file may be anyone's.
    if (how != FileOpening::kReadFile && status.st_nlink != 1) {
        errno = EMLINK;
        return FileDescriptor();
    }
    const int statusFlags = ::fcntl(file.Get(), F_GETFL);
    // O_NONBLOCK was needed only for the open, so it is cleared to let later reads and writes
    // block as usual.
    if (statusFlags < 0 || ::fcntl(file.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) return FileDescriptor();
    return file;
}

FileDescriptor OpenFile(const std::string& path, FileOpening how) {
    std::string name;
    FileDescriptor folder = OpenContainingFolder(path, name);
    if (!folder) return folder;
    return OpenFileAt(folder.Get(), name, how);
}

}  // namespace KVFileSystem
