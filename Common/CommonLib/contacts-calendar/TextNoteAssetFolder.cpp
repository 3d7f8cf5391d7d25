/*
 * Writes notes out as UTF-8 text and reads a directory's ".txt" files back as assets. In directory
 * mode each converted note becomes its own file, named from the note and the folder's running
 * count. In single-file mode every note is appended to one file named after the folder, framed by
 * a separator and a trailer. BeginAddAssets prepares that shared file, but AddAsset checks for it
 * again, so it still works if that step failed. The folder type starts generic, turns to contacts
 * when loading finds files, and to notes after any successful write.
 */
#include "contacts-calendar/TextNoteAssetFolder.h"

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

// The UTF-8 byte-order mark, written only where a file starts, so a shared file never gets a
// second one in the middle.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
// "Note:", CR LF, 46 "=", CR LF: the head of every note in a single file.
const char kNoteSeparator[] = "Note:\r\n==============================================\r\n";
// Four CR LF pairs close each note in the single file, leaving blank lines before the next
// separator.
const char kNoteTrailer[] = "\r\n\r\n\r\n\r\n";
// Stands in for a note with an empty name, or when no asset is given.
const wchar_t kUntitledNote[] = L"Untitled Note";
// Added by SingleFilePath after the name that MapFileName has shortened to leave room for it.
const wchar_t kExtension[] = L".txt";

}  // namespace

// The base gets an empty display name; the folder is typed generic until loading or writing says
// otherwise.
TextNoteAssetFolder::TextNoteAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                                         const boost::weak_ptr<IAssetFolderMutable>& parent, bool singleFile,
                                         int defaultFolderFlag)
    : AssetFolderBase(std::wstring(), storagePath, store, parent, defaultFolderFlag), m_singleFile(singleFile) {
    SetFolderType(FolderTypeGeneric);
}

TextNoteAssetFolder::~TextNoteAssetFolder() {}

bool TextNoteAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".txt"); }

bool TextNoteAssetFolder::IsItemFile(const fs::path& path) {
    return ShouldHandleThisFile(path.string()) && IsVisibleExistingEntry(path);
}

// The whole count runs under the folder's recursive mutex; nothing here reports a failure.
int TextNoteAssetFolder::LoadContents() {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    SetAssetCount(CountDirectoryItems(GetStoragePath(), [this](const fs::path& path) { return IsItemFile(path); }));
    if (GetAssetCount() > 0) SetFolderType(FolderTypeContacts);
    return 0;
}

// Names are made one safe, visible path component: a note called ".x" or
// nothing at all must not vanish from listings and from this folder's scan.
std::wstring TextNoteAssetFolder::MapFileName(const boost::shared_ptr<IAsset>& asset) {
    // The single file's name still takes ".txt" (see SingleFilePath).
    if (m_singleFile) return FitNameBeforeSuffix(MakeSafeFileName(GetDisplayName(true)), kExtension);
    std::wstring name = asset ? asset->GetName() : std::wstring();
    if (name.empty()) name = kUntitledNote;
    // For example, a note named "Shopping" in a folder that already counts 2 items gives
    // "Shopping_3", before MakeUniqueOutputPath adds the extension.
    return MakeSafeFileName(name) + L"_" + std::to_wstring(GetAssetCount() + 1);
}

// Passes a null asset, so this name is only meaningful in single-file mode, where MapFileName
// ignores the asset.
std::string TextNoteAssetFolder::SingleFilePath() {
    return (fs::path(GetStoragePath()) / WideToPathString(MapFileName(boost::shared_ptr<IAsset>()) + kExtension))
        .string();
}

bool TextNoteAssetFolder::BeginAddAssets(boost::shared_ptr<IAssetFolder> source,
                                         boost::shared_ptr<IProgressPresenter> presenter,
                                         boost::shared_ptr<ILogger> logger) {
    if (!AssetFolderBase::BeginAddAssets(source, presenter, logger)) return false;
    if (!m_singleFile) return true;
    const std::string path = SingleFilePath();
    // A failure to create the file is only logged and still returns true; AddAsset will try to
    // create it again.
    if (IsMissingOrEmptyFile(path) && !AppendToFile(path, kByteOrderMark)) {
        ReportErrorLine("TextNoteAssetFolder : BeginAddAssets", "cannot create %s", path.c_str());
    }
    return true;
}

AddAssetResult TextNoteAssetFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                             boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                             const std::string&) {
    AddAssetResult result;
    result.status = AddAssetStatusNotSupported;
    boost::shared_ptr<INoteAsset> note = boost::dynamic_pointer_cast<INoteAsset>(asset);
    // Assets that are not notes are reported as not supported and leave no trace.
    if (!note) return result;

    // Converted in memory first: a note that fails leaves nothing behind,
    // not even its separator in a shared file.
    std::ostringstream text;
    if (!note->ConvertToTXT(text)) return result;

    std::string path;
    std::string bytes;
    if (m_singleFile) {
        path = SingleFilePath();
        // The same check as in BeginAddAssets, so the mark is written even if the file was removed
        // or could not be made earlier.
        if (IsMissingOrEmptyFile(path)) bytes = kByteOrderMark;
        bytes += kNoteSeparator + text.str() + kNoteTrailer;
    } else {
        path = MakeUniqueOutputPath(GetStoragePath(), MapFileName(asset), L"txt");
        bytes = kByteOrderMark + text.str();
    }
    // An empty path counts as a write failure; the log then names the storage directory instead.
    if (path.empty() || !AppendToFile(path, bytes)) {
        ReportErrorLine("TextNoteAssetFolder : AddAsset", "cannot write %s",
                        path.empty() ? GetStoragePath().c_str() : path.c_str());
        result.status = AddAssetStatusFailed;
        return result;
    }
    // The count grows only after a successful write, which keeps the numbers in MapFileName in
    // step with the files.
    IncrementAssetCount();
    SetFolderType(FolderTypeNotes);
    result.status = AddAssetStatusWritten;
    return result;
}

std::wstring TextNoteAssetFolder::MakeUniqueSubFolderName(const std::wstring& name) {
    return MakeUniqueChildFileName(name, std::wstring());
}

std::string TextNoteAssetFolder::ChildStoragePath(const std::wstring& name) { return DirectoryChildPath(*this, name); }

boost::shared_ptr<IAssetFolderMutable> TextNoteAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                              const std::string& folderId) {
    // The child holds this folder as its parent and inherits single-file mode, with the
    // default-folder flag cleared.
    boost::shared_ptr<IAssetFolderMutable> self = boost::static_pointer_cast<IAssetFolderMutable>(shared_from_this());
    return CreateDirectoryChildFolder(*this, name, folderType, folderId, "TextNoteAssetFolder : CreateAssetFolder",
                                      [&](const std::string& path) {
                                          return boost::make_shared<TextNoteAssetFolder>(
                                              path, GetStoreWeakPtr(), self, m_singleFile, DefaultFolderFlagClear);
                                      });
}

boost::shared_ptr<IAssetIterator> TextNoteAssetFolder::CreateAssetIterator(
    int options, boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
    boost::shared_ptr<ILogger> logger) {
    // Only options 0 is served; any other value yields a null iterator.
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<TextNoteAssetFolder> self = boost::static_pointer_cast<TextNoteAssetFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new TextNoteAssetFolderIterator(self, presenter, cancel, logger));
}

// ---------------------------------------------------------------------------

TextNoteAssetFolderIterator::TextNoteAssetFolderIterator(boost::shared_ptr<TextNoteAssetFolder> folder,
                                                         boost::shared_ptr<IProgressPresenter> presenter,
                                                         boost::shared_ptr<ICancelable> cancel,
                                                         boost::shared_ptr<ILogger> logger)
    : DirectoryItemIterator("TextNoteAssetFolderIterator", folder, presenter, cancel, logger, true), m_folder(folder) {}

// Each file the walk accepts is wrapped in a VCFContactAsset built over its path.
boost::shared_ptr<IAsset> TextNoteAssetFolderIterator::MakeAsset(const std::string& path) {
    return boost::shared_ptr<IAsset>(new VCFContactAsset(path));
}

}  // namespace KorvaneMIMEEngineCommon
