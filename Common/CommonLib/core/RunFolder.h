#pragma once
// Every folder the engine makes and every file it opens for writing goes
// through here. The output folder may be shared: another user who can write
// into it could put a link where the run is about to write, and the run
// would then write into whatever file the link names. So the run makes its
// own folder with one mkdir, holds it open (RunFolder), and reaches
// everything below it from that descriptor, one component at a time, never
// through a link. Paths stay UTF-8 strings for the callers: a path below a
// run's folder is recognised by its beginning.
//
// Outside any run's folder (a store written on its own) the folders above
// the last component are the caller's own and are taken as given; the last
// component is treated the same way everywhere: a new file is never one that
// exists, and a file that is opened again is a plain file with one name.
#include <memory>
#include <string>

namespace KVFileSystem {

// An open descriptor, closed with the object. errno survives the close.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // The descriptor, now the caller's to close.
    int Release();
    // False (errno set) when the close reported a failure: data written
    // before may not have reached the file.
    bool Close();

private:
    int m_fd = -1;
};

// The run's output folder, held open from the moment it is made until the
// object goes. While it lives, every path that begins with its path is
// reached from its descriptor.
class RunFolder {
public:
    // Makes the folder at path with one mkdir and opens it. Empty, with errno
    // set, when that fails: EEXIST when anything at all was already there (a
    // folder, a file, a link; the caller takes the next free name), ELOOP or
    // ENOTDIR when what is there by the time it is opened is no longer a
    // folder. The folders above path must exist.
    static std::unique_ptr<RunFolder> Make(const std::string& path);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& GetPath() const;

    struct Registration;

private:
    explicit RunFolder(std::shared_ptr<Registration> registration);
    std::shared_ptr<Registration> m_registration;
};

// How a file is opened. Every kind but kNewFile may meet a file that is
// already there; it is taken only when it is a plain file with no second
// name (a link, a folder, a pipe, a device or a file with a second hard link
// are refused: ELOOP, EISDIR, ENXIO/EINVAL, EMLINK).
enum class FileOpening {
    kNewFile,       // made now, read and written; anything of that name (even a dangling link) is EEXIST
    kAppendedFile,  // written at its end; made when missing
    kUpdatedFile,   // read and written in place; made when missing
    kExistingFile,  // read and written in place; never made
    kReadFile,      // read only
};

// The folder at path, open. With create, a missing folder is made, and with
// parents every missing folder above it too; the last folder gets 0770 when
// this call made it (made, when given, says whether it did). Empty with errno
// set on failure; a failure to restrict the mode is reported and does not
// count.
FileDescriptor OpenFolder(const std::string& path, bool create, bool parents, bool* made);
// The folder name inside the folder open at folder, never through a link;
// made when missing and create is set (with 0770).
FileDescriptor OpenFolderAt(int folder, const std::string& name, bool create, bool* made);
// The folder that holds path's last component, open; name gets that component.
FileDescriptor OpenContainingFolder(const std::string& path, std::string& name);
// The file name (one component) in the folder open at folder.
FileDescriptor OpenFileAt(int folder, const std::string& name, FileOpening how);
// The file at path.
FileDescriptor OpenFile(const std::string& path, FileOpening how);

}  // namespace KVFileSystem
