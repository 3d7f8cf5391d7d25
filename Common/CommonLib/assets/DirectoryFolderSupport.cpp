/*
 * Gives the directory-backed asset stores their shared file handling: bounded whole-file reads,
 * appends that are undone after a short write, and text replacement through a hidden copy renamed
 * over the original. Before a child folder is built, loaded and added to its parent, its path goes
 * through OutputFolderPathFits and EnsureDirectory. DirectoryItemIterator walks one folder's
 * directory lazily: Begin opens the listing once, Increment moves to the next entry the subclass's
 * IsItem accepts, and GetCurrent makes that entry's asset. ScanDirectoryTree recurses over
 * subdirectories and asks one DirectoryTreeScan, shared by the whole walk, for progress,
 * cancellation, the depth limit and the visited-directory set.
 */
#include "assets/DirectoryFolderSupport.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/AssetBases.h"
#include "assets/AssetStoreBase.h"
#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/KVUUID.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

// Wraps a plain path in the file-path traits that the KVFileSystem folder calls take;
// MakeDirectoryTree and EnsureDirectory go through it.
KVFileSystem::KVPath FilePath(const std::string& path) {
    return StoragePath(boost::make_shared<KVFileSystem::KVPathTraitsFile>(), path);
}

}  // namespace

// Only the first character decides: ".", ".." and ".profile" are hidden, and an empty name is not.
bool IsHiddenFileName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// fs::status follows links, so a dangling link reads as not found and is refused; a status error
// is folded into the same false.
bool IsVisibleExistingEntry(const fs::path& path) {
    if (IsHiddenFileName(path.filename().string())) return false;
    boost::system::error_code error;
    return fs::exists(fs::status(path, error));
}

bool IsVisibleRegularFile(const fs::path& path) {
    if (IsHiddenFileName(path.filename().string())) return false;
    boost::system::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

// The size is checked by path first, so an oversized file is refused without being opened;
// ReadWholeOpenFile checks again on the open descriptor, because the file can change between the
// two checks.
bool ReadWholeItemFile(const std::string& path, std::uint64_t limit, const char* where, const char* kind,
                       std::string& text) {
    text.clear();
    boost::system::error_code error;
    const boost::uintmax_t bytes = fs::file_size(path, error);
    if (error) {
        ReportErrorLine(where, "cannot read %s - %s", path.c_str(), error.message().c_str());
        return false;
    }
    if (bytes > limit) {
        ReportErrorLine(where, "%s has %llu bytes, more than a %s file may have", path.c_str(),
                        static_cast<unsigned long long>(bytes), kind);
        return false;
    }
    KVFileSystem::FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        ReportErrorLine(where, "cannot open %s", path.c_str());
        return false;
    }
    return ReadWholeOpenFile(in.Get(), path, limit, where, kind, text);
}

// Text is cleared first, so every false return leaves it empty; on success it holds exactly the
// bytes read up to end of file.
bool ReadWholeOpenFile(int fd, const std::string& path, std::uint64_t limit, const char* where, const char* kind,
                       std::string& text) {
    text.clear();
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ReportErrorLine(where, "cannot read %s - %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // The size seen here only refuses files that are already too big and sizes the reservation;
    // the loop below enforces the limit again on the bytes actually read.
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        ReportErrorLine(where, "%s has %llu bytes, more than a %s file may have", path.c_str(),
                        static_cast<unsigned long long>(status.st_size), kind);
        return false;
    }
    text.reserve(static_cast<std::size_t>(status.st_size));
    // Read to the end rather than to the size first seen: a file that grew
    // meanwhile is still read whole, but never past the limit.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return true;
        if (got < 0) {
            ReportErrorLine(where, "reading %s failed after %llu bytes", path.c_str(),
                            static_cast<unsigned long long>(text.size()));
            text.clear();
            return false;
        }
        // The check is written as a subtraction so the sum cannot overflow, and text.size() never
        // exceeds limit here, so it does not wrap. With limit 100 and 90 bytes held, a read of 11
        // bytes fails and a read of 10 is accepted.
        if (static_cast<std::uint64_t>(got) > limit - text.size()) {
            ReportErrorLine(where, "%s grew past the size a %s file may have", path.c_str(), kind);
            text.clear();
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The extension is compared with its dot, so the argument needs one (".vcf"). A name without an
// extension never matches a non-empty extension.
bool HasExtensionNoCase(const std::string& path, const char* extension) {
    return strcasecmp(fs::path(path).extension().string().c_str(), extension) == 0;
}

// Stops quietly at the first listing error, so the count covers only the entries reached before
// it; a missing directory gives 0.
int64_t CountDirectoryItems(const std::string& directory, const DirectoryEntryTest& isItem) {
    int64_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (isItem(it->path())) ++count;
    }
    return count;
}

bool AppendToFile(const std::string& path, const std::string& text) {
    using KVFileSystem::FileOpening;
    std::string name;
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenContainingFolder(path, name);
    if (!folder) return false;
    bool made = true;
    // Trying an exclusive create first tells the two cases apart: made stays true only when this
    // call created the file, and that decides whether a failure unlinks the file or cuts it back.
    KVFileSystem::FileDescriptor file = KVFileSystem::OpenFileAt(folder.Get(), name, FileOpening::kNewFile);
    if (!file && errno == EEXIST) {
        made = false;
        file = KVFileSystem::OpenFileAt(folder.Get(), name, FileOpening::kAppendedFile);
    }
    if (!file) return false;
    struct stat status;
    // The size before appending is the point a failed write is cut back to. When fstat fails it is
    // -1, and then neither an in-progress record nor a cut-back is made.
    const std::int64_t sizeBefore = made                                ? 0
                                    : ::fstat(file.Get(), &status) == 0 ? static_cast<std::int64_t>(status.st_size)
                                                                        : -1;
    // A stop at once leaves the file as it was before, like a failure does.
    std::unique_ptr<FileWriteInProgress> inProgress;
    if (made)
        inProgress.reset(new FileWriteInProgress(path, folder.Get(), name));
    else if (sizeBefore >= 0)
        inProgress.reset(new FileWriteInProgress(path, file.Get(), sizeBefore));
    // The result is that of Close, so a failing close turns a complete write into false, but
    // without the cut-back below.
    if (KVFileSystem::WriteFully(file.Get(), text.data(), text.size()) == text.size()) return file.Close();
    // Part of an item would spoil a shared file for the items already in it
    // (half a card, half an event inside the calendar): cut it back out.
    const int error = errno;
    if (made)
        ::unlinkat(folder.Get(), name.c_str(), 0);
    else if (sizeBefore >= 0 && ::ftruncate(file.Get(), static_cast<off_t>(sizeBefore)) != 0)
        ReportErrorLine("AppendToFile", "cannot cut %s back - %s", path.c_str(), std::strerror(errno));
    errno = error;
    return false;
}

bool ReplaceFileText(const std::string& path, std::uint64_t limit, const char* where, const char* kind,
                     const std::function<bool(std::string& text)>& edit) {
    using KVFileSystem::FileOpening;
    std::string name;
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenContainingFolder(path, name);
    KVFileSystem::FileDescriptor original;
    // A folder that cannot be opened leaves original empty, so both failures reach the same report
    // below.
    if (folder) original = KVFileSystem::OpenFileAt(folder.Get(), name, FileOpening::kReadFile);
    if (!original) {
        ReportErrorLine(where, "cannot open %s - %s", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    // A false from edit returns without a report and before anything is written, so the file is
    // untouched.
    if (!ReadWholeOpenFile(original.Get(), path, limit, where, kind, text) || !edit(text)) return false;
    // A hidden name of its own, short enough beside any name the file has.
    const std::string copyName = "." + GenerateUUIDString() + ".tmp";
    KVFileSystem::FileDescriptor copy = KVFileSystem::OpenFileAt(folder.Get(), copyName, FileOpening::kNewFile);
    if (!copy) {
        ReportErrorLine(where, "cannot write beside %s - %s", path.c_str(), std::strerror(errno));
        return false;
    }
    FileWriteInProgress inProgress(path, folder.Get(), copyName);
    bool done = KVFileSystem::WriteFully(copy.Get(), text.data(), text.size()) == text.size();
    struct stat status;
    // The copy takes the original's permission bits: 07777 keeps setuid, setgid, sticky and rwx
    // and drops the file-type bits. A failing fstat or fchmod leaves the copy's creation mode and
    // does not fail the replace.
    if (done && ::fstat(original.Get(), &status) == 0) ::fchmod(copy.Get(), status.st_mode & 07777);
    // The copy is closed even after a failed write, and the rename runs only when both the write
    // and the close succeeded, so a short copy never replaces the original.
    done = copy.Close() && done;
    done = done && ::renameat(folder.Get(), copyName.c_str(), folder.Get(), name.c_str()) == 0;
    if (!done) {
        // The report comes before the unlink, so the errno it shows is still that of the step that
        // failed.
        ReportErrorLine(where, "cannot rewrite %s - %s", path.c_str(), std::strerror(errno));
        ::unlinkat(folder.Get(), copyName.c_str(), 0);
    }
    return done;
}

bool RemoveFile(const std::string& path) {
    std::string name;
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenContainingFolder(path, name);
    return folder && ::unlinkat(folder.Get(), name.c_str(), 0) == 0;
}

// An error from exists counts as missing. An error from file_size gives its error value rather
// than 0, so the file then counts as non-empty.
bool IsMissingOrEmptyFile(const std::string& path) {
    boost::system::error_code error;
    return !fs::exists(path, error) || fs::file_size(path, error) == 0;
}

bool MakeDirectoryTree(const std::string& path) { return KVFileSystem::CreateFolderTree(FilePath(path)); }

bool MakeStoreDirectory(const std::string& path, const char* where) {
    if (MakeDirectoryTree(path)) return true;
    if (where) ReportErrorLine(where, "cannot create %s", path.c_str());
    return false;
}

// With followLinks the check is by path and follows links, a failed create goes unreported, and
// only the final is_directory decides.
bool EnsureDirectory(const std::string& path, bool followLinks) {
    boost::system::error_code error;
    if (followLinks) {
        if (!fs::exists(path, error)) KVFileSystem::CreateFolder(FilePath(path));
        return fs::is_directory(path, error);
    }
    std::string name;
    KVFileSystem::FileDescriptor parent = KVFileSystem::OpenContainingFolder(path, name);
    if (!parent) {
        ReportErrorText("Unable to create directory - %s", std::strerror(errno));
        return false;
    }
    // Opening without create first tells an existing directory apart from a missing one; any error
    // other than ENOENT fails without a report.
    KVFileSystem::FileDescriptor child = KVFileSystem::OpenFolderAt(parent.Get(), name, false, nullptr);
    if (child) return true;
    if (errno != ENOENT) return false;
    // Only a missing entry is created. EEXIST (something appeared meanwhile), ELOOP and ENOTDIR
    // are expected refusals and stay unreported; other errors are reported.
    child = KVFileSystem::OpenFolderAt(parent.Get(), name, true, nullptr);
    if (!child && errno != EEXIST && errno != ELOOP && errno != ENOTDIR)
        ReportErrorText("Unable to create directory - %s", std::strerror(errno));
    return static_cast<bool>(child);
}

bool OutputFolderPathFits(const std::string& path) {
    // Measured as other programs will reach it: from the root.
    std::size_t length = path.size();
    if (!IsAbsolutePath(path)) {
        boost::system::error_code error;
        const fs::path current = fs::current_path(error);
        // A relative path is measured with the current directory and one separator in front: with
        // a 20-byte current directory, "out/a" counts as 26 bytes. When the current directory
        // cannot be read, the path's own length is used.
        if (!error) length += current.string().size() + 1;
    }
    return length <= VelquistLimits::kMaxOutputFolderPathBytes;
}

std::string DirectoryChildPath(const AssetFolderBase& parent, const std::wstring& name) {
    // Folder names come from the source: one safe component below this folder.
    return (fs::path(parent.GetStoragePath()) / WideToPathString(MakeSafeFileName(name))).string();
}

boost::shared_ptr<IAssetFolderMutable> CreateDirectoryChildFolder(
    AssetFolderBase& parent, const std::wstring& name, int folderType, const std::string& folderId, const char* where,
    const std::function<boost::shared_ptr<AssetFolderBase>(const std::string&)>& makeChild) {
    const std::wstring safeName = MakeSafeFileName(name);
    // The lookup uses the safe name, so two source names that give the same safe name share one
    // folder.
    boost::shared_ptr<IAssetFolderMutable> existing = parent.GetSubFolderMutableByName(safeName);
    if (existing) return existing;

    const std::string path = DirectoryChildPath(parent, name);
    if (!OutputFolderPathFits(path)) {
        ReportErrorLine(where, "%s would lie too deep for its files to be named", path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    // A link (even to a directory) or a file in the way would send what the
    // folder is given somewhere outside the output folder, or nowhere.
    if (!EnsureDirectory(path, false)) {
        ReportErrorLine(where, "%s is not a directory that can be used", path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    boost::shared_ptr<AssetFolderBase> child = makeChild(path);
    child->LoadContents();
    // A folder outside the tree would take items that no one finds again.
    if (!parent.AddChildFolder(child)) {
        ReportErrorLine(where, "%s cannot be added to the tree", path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    // The base-class CreateAssetFolder is called explicitly, bypassing any override in parent's
    // class, and only once the child is in the tree; it gets the raw name, not the safe one.
    parent.AssetFolderBase::CreateAssetFolder(name, folderType, folderId);
    return child;
}

boost::shared_ptr<AssetFolderBase> MakeDefaultDirectoryFolder(
    AssetStoreBase& store, const std::string& directory, bool create,
    const std::function<boost::shared_ptr<AssetFolderBase>()>& makeFolder) {
    // A failed create is not reported here; the is_directory check decides, so an existing
    // directory is used even when create is false.
    if (create) MakeDirectoryTree(directory);
    boost::system::error_code error;
    if (!fs::is_directory(directory, error)) return boost::shared_ptr<AssetFolderBase>();
    boost::shared_ptr<AssetFolderBase> folder = makeFolder();
    folder->LoadContents();
    boost::shared_ptr<AssetFolderBase> root = AssetFolderBase::AsAssetFolderBase(store.GetRootFolderMutable());
    // When the store's root is not of the base type, the folder is still returned but is not
    // attached.
    if (root) root->AddChildFolder(folder);
    return folder;
}

int LoadDirectoryStoreTree(AssetStoreBase& store, const boost::shared_ptr<AssetFolderBase>& root,
                           const std::function<int()>& scanBelow) {
    int result = root->LoadContents();
    if (result == 0) result = scanBelow();
    if (result == 0) store.SetRootFolder(root);
    return result;
}

int SetDirectoryStoreLocations(AssetStoreBase& store, const std::vector<boost::shared_ptr<ILocationBase>>& locations,
                               bool strict, std::string& defaultFolderPath) {
    boost::shared_ptr<StorageLocation> second;
    // The second location is checked before anything is set, so a strict refusal leaves the store
    // untouched. When strict is clear, a second location that is not a storage location still goes
    // to SetStorageLocations but is not used for defaultFolderPath.
    if (locations.size() > 1) {
        second = AsStorageLocation(locations[1]);
        if (!second && strict) return 2;
    }
    // Any non-zero result from the base call becomes 2, and defaultFolderPath then keeps its old
    // value.
    if (store.AssetStoreBase::SetStorageLocations(locations) != 0) return 2;
    defaultFolderPath = second ? second->GetPath() : store.GetPath();
    return 0;
}

// ---------------------------------------------------------------------------

DirectoryItemIterator::DirectoryItemIterator(const char* where, boost::shared_ptr<IAssetFolder> folder,
                                             boost::shared_ptr<IProgressPresenter> presenter,
                                             boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger,
                                             bool recheckItem)
    : m_where(where),
      m_presenter(presenter),
      m_cancel(cancel),
      m_logger(logger),
      m_folder(folder),
      m_recheckItem(recheckItem) {}

DirectoryItemIterator::~DirectoryItemIterator() {}

void DirectoryItemIterator::ReportListingFailure(bool started, const std::string& directory,
                                                 const boost::system::error_code& error) {
    if (started)
        ReportErrorLine(m_where, "listing %s stopped - %s", directory.c_str(), error.message().c_str());
    else
        ReportErrorLine(m_where, "cannot list %s - %s", directory.c_str(), error.message().c_str());
}

int DirectoryItemIterator::Begin() {
    // Runs only once: a second Begin returns 0 without moving the walk. An empty path or one that
    // is no directory leaves m_entries at its end value, and the walk is empty.
    if (m_begun) return 0;
    m_begun = true;
    const std::string path = m_folder->GetStoragePath();
    boost::system::error_code error;
    // A folder without a directory of its own (a nameless top folder) holds
    // no item files.
    if (!path.empty() && fs::is_directory(path, error)) {
        m_entries = fs::directory_iterator(path, error);
        if (error) {
            ReportListingFailure(false, path, error);
            m_entries = fs::directory_iterator();
        }
    }
    // Because m_first is still set, this Increment does not advance, so it settles on the first
    // accepted entry instead of skipping it.
    Increment();
    return 0;
}

void DirectoryItemIterator::Increment() {
    m_valid = false;
    boost::system::error_code error;
    const fs::directory_iterator end;
    // The first call examines the entry the listing starts on; later calls move past the current
    // entry first. An error from that move skips the loop and is reported below.
    if (!m_first && m_entries != end) m_entries.increment(error);
    m_first = false;
    for (; !error && m_entries != end; m_entries.increment(error)) {
        if (IsItem(m_entries->path())) {
            m_valid = true;
            return;
        }
    }
    // The walk is set back to the end iterator so that later calls see a finished walk rather than
    // an error state.
    if (error) {
        ReportListingFailure(true, m_folder->GetStoragePath(), error);
        m_entries = fs::directory_iterator();
    }
}

boost::shared_ptr<IAssetQueryResult> DirectoryItemIterator::GetCurrent() {
    if (!m_valid) return MakeMissingItemResult();
    boost::system::error_code error;
    // The entry is checked again just before its asset is made, since the file may have gone
    // between Increment and now.
    if (m_recheckItem && !fs::exists(m_entries->path(), error)) return MakeMissingItemResult();
    return boost::make_shared<NewAssetQueryResult>(MakeAsset(m_entries->path().string()), 1, std::string(),
                                                   AssetQueryStatusOK);
}

int DirectoryItemIterator::GetItemCount(int64_t& count) {
    count = m_folder->GetAssetCount();
    return 0;
}

// ---------------------------------------------------------------------------

DirectoryTreeScan::DirectoryTreeScan(const std::string& where, const Rules& rules,
                                     boost::shared_ptr<IProgressPresenter> presenter,
                                     boost::shared_ptr<ICancelable> cancel)
    : m_where(where), m_rules(rules), m_presenter(presenter), m_cancel(cancel) {}

namespace {

// The identity of the directory a path reaches (links followed); false when
// it cannot be examined.
bool DirectoryIdentity(const std::string& path, std::pair<unsigned long long, unsigned long long>& identity) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    identity =
        std::make_pair(static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
    return true;
}

}  // namespace

bool DirectoryTreeScan::Enter(const std::string& path, int depth) {
    Identity identity;
    // The root's identity is recorded only on the first call and only with guardCycles, so a link
    // from below back to the root fails FirstVisit. When stat fails, the root simply goes
    // unrecorded.
    if (!m_rootEntered && m_rules.guardCycles && DirectoryIdentity(path, identity)) m_visited.insert(identity);
    m_rootEntered = true;
    if (m_presenter) m_presenter->SetMessage(UTF8ToWide(path));
    // A link back up the tree would otherwise make the walk endless.
    if (depth >= VelquistLimits::kMaxFolderDepth) {
        ReportErrorLine(m_where.c_str(), "%s lies deeper than a folder tree may go", path.c_str());
        return false;
    }
    return true;
}

// Without a cancel handle the scan never counts as cancelled.
bool DirectoryTreeScan::IsCancelled() const { return m_cancel && m_cancel->IsCancelled(); }

bool DirectoryTreeScan::IsSubdirectory(const fs::path& path) const {
    boost::system::error_code error;
    // symlink_status describes a link itself, so with followLinks clear a link to a directory is
    // not a subdirectory; with it set, a dangling link is not one either.
    return fs::is_directory(m_rules.followLinks ? fs::status(path, error) : fs::symlink_status(path, error));
}

bool DirectoryTreeScan::FirstVisit(const std::string& directory) {
    if (!m_rules.guardCycles) return true;
    // A link back up the tree (or onto a directory already scanned) would
    // make the walk endless and show the same items twice.
    Identity identity;
    // insert reports false for an identity already in the set, so each (device, inode) passes
    // once. A directory that stat cannot examine is reported and skipped like a repeat.
    if (DirectoryIdentity(directory, identity) && m_visited.insert(identity).second) return true;
    ReportErrorLine(m_where.c_str(), "%s was reached before; skipped", directory.c_str());
    return false;
}

int ScanDirectoryTree(DirectoryTreeScan& scan, const std::string& path,
                      const boost::shared_ptr<AssetFolderBase>& parent, const DirectoryFolderMaker& makeFolder,
                      int depth) {
    // Enter refuses a level at the depth limit, and this level then returns 0, so a branch that is
    // too deep is reported but does not fail the scan.
    if (!scan.Enter(path, depth)) return 0;
    boost::system::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        // Cancellation is polled once per entry, before anything is built, and the result returns
        // out of every level at once.
        if (scan.IsCancelled()) return StoreOpenResultCancelled;
        if (!scan.IsSubdirectory(it->path())) continue;  // a file makes no folder
        const std::string childPath = it->path().string();
        if (!scan.FirstVisit(childPath)) continue;
        boost::shared_ptr<AssetFolderBase> child = makeFolder(childPath, parent);
        int result = child->LoadContents();
        if (result == 0) result = ScanDirectoryTree(scan, childPath, child, makeFolder, depth + 1);
        // A child's load failure, or a failure anywhere below it, ends the whole scan with that
        // result, and the child is not added.
        if (result != 0) return result;
        // Children are added only after their own subtree is scanned, so this check sees items
        // anywhere below. A directory holding only an empty subdirectory is dropped too, unless
        // empty folders are kept.
        if (scan.KeepsEmptyFolders() || child->GetAssetCount() != 0 || child->GetSubFolderCount() != 0)
            parent->AddChildFolder(child);
    }
    // A listing error ends this level's loop quietly, and the level still returns 0.
    return 0;
}

}  // namespace KorvaneMIMEEngineCommon
