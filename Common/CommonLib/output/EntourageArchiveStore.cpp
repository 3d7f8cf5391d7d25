/*
 * Presents an Entourage archive package directory as an asset store whose folder tree is rebuilt
 * from disk when it opens. Open runs the base opening protocol. Inside it, the store can first lay
 * out the package files and three folder directories, then it loads the tree: a root folder over
 * the package path, a Mail folder with its scanned subdirectories, and Contacts and Calendar
 * folders when their directories exist. The three default folder fields are looked up from the
 * root by name and, like the root, are set and cleared under the folder tree mutex.
 * GetDefaultFolderMutable can add a missing one later. Every folder holds the store through the
 * weak pointer from Self, so a shared pointer must own the store before Open.
 */
#include "output/EntourageArchiveStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/DirectoryFolderSupport.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"
#include "output/EntouragePackageFiles.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

const char kMailFolderName[] = "Mail";
const char kContactsFolderName[] = "Contacts";
const char kCalendarFolderName[] = "Calendar";

std::wstring StoreDisplayName(const std::wstring& name) { return name.empty() ? L"Entourage Archive" : name; }

// A link counts as present by itself, without its target being followed; a status error reads as
// absent, since exists is false for an unknown status.
bool EntryExists(const std::string& path) {
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The package folder called name below root, as the folder class that serves it.
template <class Folder>
boost::shared_ptr<Folder> PackageFolder(const boost::shared_ptr<IAssetFolderMutable>& root, const char* name) {
    // Empty when the root has no child of that name or the child is of another folder class; the
    // name is widened before the lookup.
    return boost::dynamic_pointer_cast<Folder>(root->GetSubFolderMutableByName(StringToWString(name)));
}

}  // namespace

MSEAssetStore::MSEAssetStore(const std::string& path, const std::wstring& displayName, const std::string& databasePath)
    : AssetStoreBase(path, StoreDisplayName(displayName), StoreTypeEntourageArchive, databasePath) {}

MSEAssetStore::~MSEAssetStore() {
    m_defaultCalendarFolder.reset();
    m_defaultContactsFolder.reset();
    m_defaultMailFolder.reset();
}

// shared_from_this throws bad_weak_ptr unless a shared pointer already owns the store; the weak
// result lets folders reach the store without keeping it alive.
boost::weak_ptr<IAssetStore> MSEAssetStore::Self() {
    return boost::static_pointer_cast<IAssetStore>(shared_from_this());
}

// For example, a package path "/out/A.rge" and "Mail" give "/out/A.rge/Mail".
std::string MSEAssetStore::PackagePath(const char* name) const { return (fs::path(GetPath()) / name).string(); }

bool MSEAssetStore::EnsurePackageFiles() {
    // A true flag skips both steps, so the directory and template files are written at most once
    // per store once they succeed; a failure leaves the flag false and a later call tries again.
    if (m_packageFilesWritten) return true;
    if (!MakeDirectoryTree(GetPath())) return false;
    m_packageFilesWritten = WriteEntouragePackageFiles(GetPath());
    return m_packageFilesWritten;
}

bool MSEAssetStore::CreatePackage() {
    bool made = EnsurePackageFiles();
    for (const char* name : {kMailFolderName, kContactsFolderName, kCalendarFolderName})
        made = MakeDirectoryTree(PackagePath(name)) && made;
    if (!made) ReportErrorLine("MSEAssetStore : Open", "cannot lay out the package %s", GetPath().c_str());
    return made;
}

int MSEAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        boost::shared_ptr<void> context, bool create, bool reservedFlag,
                        boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen,
                              [&]() -> int {
                                  if (create && !CreatePackage()) return StoreOpenResultError;
                                  if (presenter) presenter->SetFilePath(UTF8ToWide(GetPath()));
                                  return LoadFolderTree(presenter, cancel, context);
                              });
}

int MSEAssetStore::Close() {
    int result = AssetStoreBase::Close();
    // Base Close runs first, outside the lock; the default folders are then dropped under the same
    // folder tree mutex that LoadFolderTree and GetDefaultFolderMutable take.
    boost::recursive_mutex::scoped_lock lock(FolderTreeMutex());
    m_defaultCalendarFolder.reset();
    m_defaultContactsFolder.reset();
    m_defaultMailFolder.reset();
    return result;
}

bool MSEAssetStore::IsFolderTypeSupported(int folderType) {
    return folderType == FolderTypeCalendar || folderType == FolderTypeContacts;
}

int MSEAssetStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
    boost::weak_ptr<IAssetStore> self = Self();
    // The tree is built without the lock and published at the end. The root has no parent, so it
    // gets the store root type (mail type if its mailbox file exists) and its path stem as name,
    // "X" for "X.rge".
    boost::shared_ptr<MSEMailAssetFolder> root = boost::make_shared<MSEMailAssetFolder>(
        GetPath(), std::wstring(), self, boost::weak_ptr<IAssetFolderMutable>(), DefaultFolderFlagClear);
    // Mail is added even when its directory is missing; its empty display name becomes the
    // directory name "Mail", which the lookup at the end relies on.
    boost::shared_ptr<MSEMailAssetFolder> mail = boost::make_shared<MSEMailAssetFolder>(
        PackagePath(kMailFolderName), std::wstring(), self, root, DefaultFolderFlagSet);
    root->AddChildFolder(mail);

    if (EntryExists(PackagePath(kMailFolderName))) {
        int result = LoadMailFolders(PackagePath(kMailFolderName), mail, presenter, cancel, 0);
        // A non-zero scan result returns here, so this call sets neither the root nor the default
        // fields.
        if (result != 0) return result;
    }
    if (EntryExists(PackagePath(kContactsFolderName))) {
        boost::shared_ptr<MSEVCFAssetFolder> contacts =
            boost::make_shared<MSEVCFAssetFolder>(PackagePath(kContactsFolderName), self, root);
        contacts->LoadContents();
        root->AddChildFolder(contacts);
    }
    if (EntryExists(PackagePath(kCalendarFolderName))) {
        boost::shared_ptr<MSEICSAssetFolder> calendar =
            boost::make_shared<MSEICSAssetFolder>(PackagePath(kCalendarFolderName), self, root);
        calendar->LoadContents();
        root->AddChildFolder(calendar);
    }

    // The fields come from name lookups rather than the local pointers, so each one is empty when
    // the root holds no child of that name and class.
    boost::recursive_mutex::scoped_lock lock(FolderTreeMutex());
    m_defaultMailFolder = PackageFolder<MSEMailAssetFolder>(root, kMailFolderName);
    m_defaultContactsFolder = PackageFolder<MSEVCFAssetFolder>(root, kContactsFolderName);
    m_defaultCalendarFolder = PackageFolder<MSEICSAssetFolder>(root, kCalendarFolderName);
    SetRootFolder(root);
    return 0;
}

int MSEAssetStore::LoadMailFolders(const std::string& directory, boost::shared_ptr<MSEMailAssetFolder> parent,
                                   boost::shared_ptr<IProgressPresenter> presenter,
                                   boost::shared_ptr<ICancelable> cancel, int depth) {
    // The factory below makes each found subdirectory a mail folder with a clear default flag,
    // holding the store weakly.
    DirectoryTreeScan scan("MSEAssetStore : LoadMailFolders", DirectoryTreeScan::Rules{false, false, true}, presenter,
                           cancel);
    return ScanDirectoryTree(
        scan, directory, parent,
        [this](const std::string& childPath, const boost::shared_ptr<AssetFolderBase>& childParent) {
            return boost::make_shared<MSEMailAssetFolder>(childPath, std::wstring(), Self(), childParent,
                                                          DefaultFolderFlagClear);
        },
        depth);
}

boost::shared_ptr<IAssetFolderMutable> MSEAssetStore::GetDefaultFolderMutable(int assetKind, bool create) {
    // The whole lookup, including any creation, runs under the folder tree mutex.
    boost::recursive_mutex::scoped_lock lock(FolderTreeMutex());
    if (create) {
        // Creation needs a loaded tree and the package files; either one missing returns empty
        // before any directory is made.
        boost::shared_ptr<AssetFolderBase> root = AssetFolderBase::AsAssetFolderBase(GetRootFolderMutable());
        if (!root) return boost::shared_ptr<IAssetFolderMutable>();
        if (!EnsurePackageFiles()) return boost::shared_ptr<IAssetFolderMutable>();
        boost::weak_ptr<IAssetStore> self = Self();
        // Only one folder is made per call, chosen by kind; the final branch also runs for a
        // contact or event request whose folder already exists, and can then add a missing Mail
        // folder.
        if (assetKind == AssetKindContact && !m_defaultContactsFolder) {
            MakeDirectoryTree(PackagePath(kContactsFolderName));
            boost::shared_ptr<MSEVCFAssetFolder> folder =
                boost::make_shared<MSEVCFAssetFolder>(PackagePath(kContactsFolderName), self, root);
            // The new folder loads whatever files the directory already holds, is added to the
            // root and is fetched back by name, so the field stays empty if the root does not
            // return it.
            folder->LoadContents();
            root->AddChildFolder(folder);
            m_defaultContactsFolder = PackageFolder<MSEVCFAssetFolder>(root, kContactsFolderName);
        } else if (assetKind == AssetKindCalendarEvent && !m_defaultCalendarFolder) {
            MakeDirectoryTree(PackagePath(kCalendarFolderName));
            boost::shared_ptr<MSEICSAssetFolder> folder =
                boost::make_shared<MSEICSAssetFolder>(PackagePath(kCalendarFolderName), self, root);
            folder->LoadContents();
            root->AddChildFolder(folder);
            m_defaultCalendarFolder = PackageFolder<MSEICSAssetFolder>(root, kCalendarFolderName);
        } else if (!m_defaultMailFolder) {
            MakeDirectoryTree(PackagePath(kMailFolderName));
            boost::shared_ptr<MSEMailAssetFolder> folder = boost::make_shared<MSEMailAssetFolder>(
                PackagePath(kMailFolderName), std::wstring(), self, root, DefaultFolderFlagSet);
            root->AddChildFolder(folder);
            m_defaultMailFolder = PackageFolder<MSEMailAssetFolder>(root, kMailFolderName);
        }
    }
    // Any kind other than event or contact, email included, gets Mail; the result is empty when
    // that folder does not exist and create was false or failed.
    if (assetKind == AssetKindCalendarEvent) return m_defaultCalendarFolder;
    if (assetKind == AssetKindContact) return m_defaultContactsFolder;
    return m_defaultMailFolder;
}

boost::shared_ptr<IAssetFolderMutable> MSEAssetStore::MapAssetFolder(boost::shared_ptr<IAssetFolder> source,
                                                                     bool create) {
    // A null source maps to no folder.
    if (!source) return boost::shared_ptr<IAssetFolderMutable>();
    switch (source->GetFolderType()) {
        case FolderTypeCalendar: return GetDefaultFolderMutable(AssetKindCalendarEvent, create);
        case FolderTypeContacts: return GetDefaultFolderMutable(AssetKindContact, create);
        default: {
            // Without its Mail folder the mirror would start at the package
            // root, beside Archive.xml and Contents.
            boost::shared_ptr<IAssetFolderMutable> mail = GetDefaultFolderMutable(AssetKindEmail, create);
            if (!mail) return mail;
            // The source is mirrored below Mail through the base's relative mapping, with create
            // passed on.
            return MapAssetFolderRelative(source, mail, create);
        }
    }
}

}  // namespace KorvaneMIMEEngineCommon
