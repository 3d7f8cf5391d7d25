/*
 * Maps an Entourage package mail folder onto the mbox folder base. The base works on a mailbox
 * file derived inside the folder's directory, while the directory itself is kept as the storage
 * path for children. The folder type is chosen once at construction from whether that file exists.
 * During an import the base's opening step is skipped, and the ending step first stamps the
 * mailbox file's HFS codes. CreateFolderObject returns folders of this class, so children the base
 * makes through it repeat the layout.
 */
#include "output/EntourageMailFolder.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "output/EntouragePackageFiles.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

const char kMailboxExtension[] = ".mbox";

std::wstring DefaultDisplayName(const std::string& directory, const boost::weak_ptr<IAssetFolderMutable>& parent) {
    fs::path path(directory);
    // The whole directory name: a folder "v1.2" is called "v1.2", not "v1".
    // Only the package root ("X.rge") goes by its stem.
    return PathComponentToWide(parent.expired() ? path.stem().string() : path.filename().string());
}

}  // namespace

std::string MakeEntourageMailboxPath(const std::string& directory) {
    // For example, "/p/Inbox" gives "/p/Inbox/Inbox.mbox"; the name is shortened only when its
    // bytes plus the five extension bytes exceed kMaxFileNameBytes.
    std::string name = fs::path(directory).filename().string();
    // Names that fit keep their bytes as they are, whatever their encoding.
    if (name.size() + (sizeof kMailboxExtension - 1) > VelquistLimits::kMaxFileNameBytes)
        name = WideToPathString(FitNameBeforeSuffix(PathComponentToWide(name), StringToWString(kMailboxExtension)));
    return (fs::path(directory) / (name + kMailboxExtension)).string();
}

MSEMailAssetFolder::MSEMailAssetFolder(const std::string& directory, const std::wstring& displayName,
                                       const boost::weak_ptr<IAssetStore>& store,
                                       const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag)
    : MBOXAssetFolder(MakeEntourageMailboxPath(directory),
                      displayName.empty() ? DefaultDisplayName(directory, parent) : displayName, false, store, parent,
                      defaultFolderFlag),
      m_directory(directory) {
    boost::system::error_code error;
    // An existence error counts as no file, which gives the store root type to a folder without a
    // parent and the generic type otherwise.
    if (fs::exists(GetMailboxFilePath(), error))
        SetFolderType(FolderTypeMail);
    else
        SetFolderType(parent.expired() ? FolderTypeStoreRoot : FolderTypeGeneric);
}

MSEMailAssetFolder::~MSEMailAssetFolder() {}

boost::shared_ptr<IAssetFolderMutable> MSEMailAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                             const std::string& folderId) {
    boost::shared_ptr<IAssetFolderMutable> child = MBOXAssetFolder::CreateAssetFolder(name, folderType, folderId);
    // The new child's mailbox file is closed at once with no logger, so creating many folders
    // leaves no file open; a child of another class is returned untouched.
    boost::shared_ptr<MSEMailAssetFolder> mailChild = boost::dynamic_pointer_cast<MSEMailAssetFolder>(child);
    if (mailChild && mailChild->IsOutputOpen()) mailChild->CloseOutputFile(boost::shared_ptr<ILogger>());
    return child;
}

std::string MSEMailAssetFolder::ChildStoragePath(const std::wstring& name) { return ChildBasePath(name); }

bool MSEMailAssetFolder::BeginAddAssets(boost::shared_ptr<IAssetFolder> source,
                                        boost::shared_ptr<IProgressPresenter> presenter,
                                        boost::shared_ptr<ILogger> logger) {
    // Calls AssetFolderBase directly, skipping the mbox base's own begin step.
    return AssetFolderBase::BeginAddAssets(source, presenter, logger);
}

void MSEMailAssetFolder::EndAddAssets(boost::shared_ptr<IAssetFolder> source,
                                      boost::shared_ptr<IProgressPresenter> presenter,
                                      boost::shared_ptr<ILogger> logger) {
    boost::system::error_code error;
    // The codes are set only when a mailbox file was written, and before the base ending step
    // runs.
    if (fs::exists(GetMailboxFilePath(), error)) SetMailboxFileHFSCodes(GetMailboxFilePath());
    MBOXAssetFolder::EndAddAssets(source, presenter, logger);
}

boost::shared_ptr<MBOXAssetFolder> MSEMailAssetFolder::CreateFolderObject(
    std::string& path, const std::wstring& displayName, const boost::weak_ptr<IAssetStore>& store,
    const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag) {
    return boost::make_shared<MSEMailAssetFolder>(path, displayName, store, parent, defaultFolderFlag);
}

}  // namespace KorvaneMIMEEngineCommon
