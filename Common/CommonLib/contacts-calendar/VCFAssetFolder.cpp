/*
 * Implements a folder that maps to one directory of vCard files, together with its iterator.
 * Counting in LoadContents and iteration both test files through IsItemFile, so the count and the
 * items yielded agree. As a target, AddAsset converts a contact in memory, picks a file name
 * through the overridable MapFileName, and appends the card to that file. In single-file mode
 * every card goes to one file named after the folder. Subfolders become child directories that
 * share this folder's style and single-file setting.
 */
#include "contacts-calendar/VCFAssetFolder.h"

#include <sstream>

#include <boost/make_shared.hpp>

#include "assets/AssetBases.h"
#include "contacts-calendar/VCFContactAsset.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

const wchar_t kUntitledContact[] = L"Untitled Contact";
const wchar_t kExtension[] = L".vcf";

// A name a derived folder maps must still be one component of this folder.
std::wstring ContainedFileName(const std::wstring& name) {
    // Example: "Alice Smith" is kept as it is, while "..", an empty name or "a/b" is passed
    // through MakeSafeFileName.
    if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring::npos)
        return MakeSafeFileName(name);
    return name;
}

}  // namespace

// The base gets an empty display name.
VCFAssetFolder::VCFAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                               const boost::weak_ptr<IAssetFolderMutable>& parent, int style, bool singleFile,
                               int defaultFolderFlag)
    : AssetFolderBase(std::wstring(), storagePath, store, parent, defaultFolderFlag),
      m_style(style),
      m_singleFile(singleFile) {
    // The folder stays generic until LoadContents counts a card or AddAsset writes one; either
    // then marks it as a contacts folder.
    SetFolderType(FolderTypeGeneric);
}

VCFAssetFolder::~VCFAssetFolder() {}

bool VCFAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".vcf"); }

bool VCFAssetFolder::IsItemFile(const fs::path& path) {
    return ShouldHandleThisFile(path.string()) && IsVisibleExistingEntry(path);
}

int VCFAssetFolder::LoadContents() {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    // The count replaces any earlier count instead of adding to it.
    SetAssetCount(CountDirectoryItems(GetStoragePath(), [this](const fs::path& path) { return IsItemFile(path); }));
    // The type only moves to contacts; finding no cards on a later load does not set it back.
    if (GetAssetCount() >= 1) SetFolderType(FolderTypeContacts);
    return 0;
}

std::wstring VCFAssetFolder::MapFileName(const boost::shared_ptr<IAsset>& asset) {
    // In single-file mode the folder's display name is used, so every card lands in the same file;
    // a null asset gives an empty name.
    std::wstring name = m_singleFile ? GetDisplayName(true) : (asset ? asset->GetName() : std::wstring());
    // A contact without a name would otherwise become ".vcf", hidden from
    // listings and from this folder's own scan.
    if (name.empty()) name = kUntitledContact;
    // FitNameBeforeSuffix shortens the safe name as needed to leave room for the extension, which
    // is then appended. Example: "Bob" becomes "Bob.vcf".
    return FitNameBeforeSuffix(MakeSafeFileName(name), kExtension) + kExtension;
}

AddAssetResult VCFAssetFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                        boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                        const std::string&) {
    AddAssetResult result;
    result.status = AddAssetStatusNotSupported;
    // Anything that is not a contact leaves the status as not supported.
    boost::shared_ptr<IContactAsset> contact = boost::dynamic_pointer_cast<IContactAsset>(asset);
    if (!contact) return result;

    // Converted in memory first: a card that fails to convert leaves no
    // trace in the file (in single-file mode the file is shared).
    std::ostringstream card;
    if (!contact->ConvertToVCF(card, m_style)) return result;

    // The storage directory joined with a single safe component, converted from the wide name to a
    // path string.
    const std::string path =
        (fs::path(GetStoragePath()) / WideToPathString(ContainedFileName(MapFileName(asset)))).string();
    // Appending is what lets single-file mode gather many cards into one file; in the other mode,
    // two contacts with the same name also end up in one file.
    if (!AppendToFile(path, card.str())) {
        ReportErrorLine("VCFAssetFolder : AddAsset", "cannot write %s", path.c_str());
        result.status = AddAssetStatusFailed;
        return result;
    }
    // The count and the type change only after the card was written.
    IncrementAssetCount();
    SetFolderType(FolderTypeContacts);
    result.status = AddAssetStatusWritten;
    return result;
}

std::wstring VCFAssetFolder::MakeUniqueSubFolderName(const std::wstring& name) {
    // An empty extension, so sibling names are compared as bare names.
    return MakeUniqueChildFileName(name, std::wstring());
}

std::string VCFAssetFolder::ChildStoragePath(const std::wstring& name) { return DirectoryChildPath(*this, name); }

boost::shared_ptr<IAssetFolderMutable> VCFAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                         const std::string& folderId) {
    // This folder becomes the child's parent; shared_from_this requires the folder to be owned by
    // a shared_ptr.
    boost::shared_ptr<IAssetFolderMutable> self = boost::static_pointer_cast<IAssetFolderMutable>(shared_from_this());
    return CreateDirectoryChildFolder(
        *this, name, folderType, folderId, "VCFAssetFolder : CreateAssetFolder", [&](const std::string& path) {
            // The child has its default flag cleared but otherwise takes over this folder's style
            // and single-file mode.
            return boost::make_shared<VCFAssetFolder>(path, GetStoreWeakPtr(), self, m_style, m_singleFile,
                                                      DefaultFolderFlagClear);
        });
}

boost::shared_ptr<IAssetIterator> VCFAssetFolder::CreateAssetIterator(int options,
                                                                      boost::shared_ptr<IProgressPresenter> presenter,
                                                                      boost::shared_ptr<ICancelable> cancel,
                                                                      boost::shared_ptr<ILogger> logger) {
    // Only options 0 is served; any other value gets an empty iterator.
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<VCFAssetFolder> self = boost::static_pointer_cast<VCFAssetFolder>(shared_from_this());
    // The iterator holds the folder by a shared pointer, so the folder lives as long as the walk.
    return boost::shared_ptr<IAssetIterator>(new VCFAssetFolderIterator(self, presenter, cancel, logger));
}

// ---------------------------------------------------------------------------

VCFAssetFolderIterator::VCFAssetFolderIterator(boost::shared_ptr<VCFAssetFolder> folder,
                                               boost::shared_ptr<IProgressPresenter> presenter,
                                               boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : DirectoryItemIterator("VCFAssetFolderIterator", folder, presenter, cancel, logger, true), m_folder(folder) {}

boost::shared_ptr<IAsset> VCFAssetFolderIterator::MakeAsset(const std::string& path) {
    // The asset reads the whole file as it is built, so a read failure shows only later, as a
    // refusal to convert.
    return boost::shared_ptr<IAsset>(new VCFContactAsset(path));
}

}  // namespace KorvaneMIMEEngineCommon
