/*
 * Keeps a mail folder in an mbox file and reads it back message by message. A folder is a single
 * mailbox file, or a file named "mbox" inside a package directory when the store type is
 * StoreTypeAppleMailArchive. Child folders become further ".mbox" files beside or inside it.
 * Writing opens the file for appending, streams each email's ConvertToMBOX output into it, and
 * cuts the file back to its earlier length when that fails. MBOXAssetFolderIterator reads the file
 * through a line reader, splits it at "From " separator lines into byte vectors with a size cap,
 * and hands each vector out as an MBOXEmailAsset. The folder's asset count, which the iterator
 * reports as its item count, is the file size in bytes.
 */
#include "mail/MBOXAssetFolder.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <strings.h>

#include "assets/AssetBases.h"
#include "assets/DirectoryFolderSupport.h"
#include "assets/IAssetStore.h"
#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "core/KVFileSystem.h"
#include "core/KVLineReader.h"
#include "core/KorvaneLogger.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"
#include "mail/MBOXMessage.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

// File name of the mailbox inside a package directory; ChildPathFor compares against it without
// regard to case.
const char kPackageMailboxName[] = "mbox";

// Fallback display name, for example "Inbox" for ".../Inbox.mbox".
std::wstring StemOf(const std::string& storagePath) {
    return PathComponentToWide(fs::path(storagePath).stem().string());
}

// The lines of one message as the line reader delivers them. Past the size
// limit bytes are no longer kept, so a mailbox without separators cannot
// exhaust memory; the first bytes of every line are still seen, so the next
// separator is found all the same.
class MessageBytesOut : public KVDataStreamOut {
public:
    explicit MessageBytesOut(std::vector<unsigned char>& bytes) : m_bytes(bytes), m_overflow(false) {}

    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }
    std::size_t Write(const void* data, std::size_t length) override {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        // Only the first five bytes of each line are kept, even when the reader delivers a line in
        // several writes, which is enough for LineIsSeparator.
        for (std::size_t i = 0; i < length && m_lineHead.size() < 5; ++i) m_lineHead.push_back(bytes[i]);
        m_lineLength += length;
        // Once set, overflow stays set for the rest of the message, so the kept bytes are always
        // the message's first part and are never appended out of order.
        if (!m_overflow && m_bytes.size() + length > VelquistLimits::kMaxMailMessageBytes) m_overflow = true;
        if (!m_overflow) m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        return length;
    }
    // Nothing is buffered, so there is nothing to flush.
    bool Flush() override { return true; }

    // Must be called before each line so that the head and length describe only that line.
    void StartLine() {
        m_lineHead.clear();
        m_lineLength = 0;
    }
    std::uint64_t LineLength() const { return m_lineLength; }
    // Case-sensitive, and at least "From " with its space; a line ">From " or "From" alone is not
    // a separator.
    bool LineIsSeparator() const { return m_lineHead.size() == 5 && std::memcmp(&m_lineHead[0], "From ", 5) == 0; }
    bool Overflowed() const { return m_overflow; }

private:
    std::vector<unsigned char>& m_bytes;
    std::vector<unsigned char> m_lineHead;
    std::uint64_t m_lineLength = 0;
    bool m_overflow;
    boost::mutex m_mutex;
};

void LogFailure(const boost::shared_ptr<ILogger>& logger, const std::wstring& text) {
    // A null logger makes this a no-op; failures still go to ReportErrorLine at each call site.
    if (logger) logger->Log(text, true, true);
}

}  // namespace

MBOXAssetFolder::MBOXAssetFolder(const std::string& storagePath, const std::wstring& displayName, bool isPackage,
                                 const boost::weak_ptr<IAssetStore>& store,
                                 const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag)
    : AssetFolderBase(displayName.empty() ? StemOf(storagePath) : displayName, storagePath, store, parent,
                      defaultFolderFlag),
      m_mailboxFilePath(isPackage ? (fs::path(storagePath) / kPackageMailboxName).string() : storagePath),
      m_isPackage(isPackage),
      m_output(&m_file),
      m_outputOpen(false) {
    // A folder without a live parent is the store's root.
    SetFolderType(parent.lock() ? FolderTypeMail : FolderTypeStoreRoot);
}

MBOXAssetFolder::~MBOXAssetFolder() {
    // Closes a file still open from an add run that never reached EndAddAssets.
    if (m_outputOpen) m_file.Close();
}

int MBOXAssetFolder::LoadContents() {
    boost::lock_guard<boost::recursive_mutex> lock(FolderMutex());
    boost::system::error_code error;
    const fs::file_status status = fs::status(m_mailboxFilePath, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        const boost::uintmax_t size = fs::file_size(m_mailboxFilePath, error);
        // The count is the mailbox size in bytes, not a count of messages; a missing file, a
        // directory or a size error leaves it as it was.
        if (!error) SetAssetCount(static_cast<int64_t>(size));
    }
    return 0;
}

boost::shared_ptr<IAssetIterator> MBOXAssetFolder::CreateAssetIterator(int options,
                                                                       boost::shared_ptr<IProgressPresenter> presenter,
                                                                       boost::shared_ptr<ICancelable> cancel,
                                                                       boost::shared_ptr<ILogger> logger) {
    // Only option 0 is supported; any other value gives no iterator.
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    // shared_from_this requires the folder to be owned by a shared pointer, as CreateFolderObject
    // ensures.
    boost::shared_ptr<MBOXAssetFolder> self = boost::dynamic_pointer_cast<MBOXAssetFolder>(shared_from_this());
    return boost::make_shared<MBOXAssetFolderIterator>(self, presenter, cancel, logger);
}

std::string MBOXAssetFolder::ChildPathFor(const std::wstring& safeName) const {
    const fs::path storage(GetStoragePath());
    const fs::path name(WideToPathString(safeName));
    // Children of the root go beside the root's storage, not inside it.
    if (GetFolderType() == FolderTypeStoreRoot) return (storage.parent_path() / name).string();
    boost::system::error_code error;
    // A package's storage is a directory, but that directory is the mailbox itself, so its
    // children go beside it as for a plain file.
    const bool packageFile =
        strcasecmp(fs::path(m_mailboxFilePath).filename().string().c_str(), kPackageMailboxName) == 0;
    if (fs::is_directory(storage, error) && !packageFile) return (storage / name).string();
    // The children of Inbox.mbox live in the directory Inbox beside it.
    return (storage.parent_path() / storage.stem() / name).string();
}

namespace {

const wchar_t kMailboxSuffix[] = L".mbox";

std::wstring SafeMailboxName(const std::wstring& name) {
    // The name is made safe and shortened so that ".mbox" still fits after it.
    return FitNameBeforeSuffix(MakeSafeFileName(name), kMailboxSuffix);
}

}  // namespace

std::string MBOXAssetFolder::ChildBasePath(const std::wstring& name) const {
    return ChildPathFor(SafeMailboxName(name));
}

// Used to check the final file path before the folder exists.
std::string MBOXAssetFolder::ChildStoragePath(const std::wstring& name) { return ChildBasePath(name) + ".mbox"; }

std::wstring MBOXAssetFolder::MakeUniqueSubFolderName(const std::wstring& name) {
    return MakeUniqueChildFileName(name, kMailboxSuffix);
}

boost::shared_ptr<IAssetFolderMutable> MBOXAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                          const std::string& folderId) {
    const std::wstring safeName = SafeMailboxName(name);
    boost::lock_guard<boost::recursive_mutex> lock(FolderMutex());
    // Looking up by the safe name returns an existing folder for a duplicate name instead of
    // making a second one.
    boost::shared_ptr<IAssetFolderMutable> existing = GetSubFolderMutableByName(safeName);
    if (existing) return existing;

    const std::string mailbox = ChildStoragePath(name);
    if (!OutputFolderPathFits(mailbox)) {
        ReportErrorLine("MBOXAssetFolder : CreateAssetFolder", "%s would lie too deep for its files to be named",
                        mailbox.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    // No suffix here: CreateFolderObject appends ".mbox" to this string itself.
    std::string path = ChildPathFor(safeName);
    boost::shared_ptr<MBOXAssetFolder> child =
        CreateFolderObject(path, std::wstring(), GetStoreWeakPtr(),
                           boost::weak_ptr<IAssetFolderMutable>(shared_from_this()), DefaultFolderFlagClear);
    if (!child || !AddChildFolder(child)) {
        ReportErrorLine("MBOXAssetFolder : CreateAssetFolder", "%s cannot be added to the tree", path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    // The base class's own handling runs only after the child is in the tree.
    AssetFolderBase::CreateAssetFolder(safeName, folderType, folderId);
    // Other types keep the type the constructor chose, which is FolderTypeMail for any folder with
    // a parent.
    if (folderType == FolderTypeGeneric || folderType == FolderTypeGroup) child->SetFolderType(folderType);

    // The mailbox exists from now on, even if no message comes; the file is
    // closed again so that a large tree does not hold a file open per folder.
    if (!child->OpenOutputFile(boost::shared_ptr<ILogger>())) {
        // Without a mailbox file the folder is taken out of the tree again.
        RemoveChildFolder(child->GetFolderId());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    child->CloseOutputFile(boost::shared_ptr<ILogger>());
    return child;
}

bool MBOXAssetFolder::OpenOutputFile(boost::shared_ptr<ILogger> logger) {
    // Opening again while already open does nothing.
    if (m_outputOpen) return true;
    const fs::path file(m_mailboxFilePath);
    boost::system::error_code error;
    const fs::path directory = file.parent_path();
    // Parent directories are created for a mailbox whose directory does not exist yet.
    if (!directory.empty() && !fs::exists(directory, error)) MakeDirectoryTree(directory.string());
    // A link in the mailbox's place would send the mail to wherever it points.
    const bool linked = fs::is_symlink(fs::symlink_status(file, error)) ||
                        (m_isPackage && fs::is_symlink(fs::symlink_status(GetStoragePath(), error)));
    // Clears error flags left on the stream from an earlier failure, so that a new run starts
    // clean.
    m_output.clear();
    if (linked || !m_file.Open(m_mailboxFilePath)) {
        // errno is taken before Close can change it; ELOOP stands for a refused link.
        const int reason = linked ? ELOOP : errno;
        m_file.Close();
        ReportErrorLine("MBOXAssetFolder", "cannot open %s for appending - %s", m_mailboxFilePath.c_str(),
                        std::strerror(reason));
        LogFailure(logger, L"Error while opening file: " + PathComponentToWide(m_mailboxFilePath));
        return false;
    }
    m_outputOpen = true;
    return true;
}

bool MBOXAssetFolder::CloseOutputFile(const boost::shared_ptr<ILogger>& logger) {
    if (!m_outputOpen) return true;
    // A close counts as failed when the file fails to close or any earlier write left the stream
    // failed.
    const bool closed = m_file.Close() && !m_output.fail();
    m_outputOpen = false;
    m_output.clear();
    if (!closed) {
        ReportErrorLine("MBOXAssetFolder", "closing %s failed", m_mailboxFilePath.c_str());
        LogFailure(logger, L"Error while closing file: " + PathComponentToWide(m_mailboxFilePath));
    }
    return closed;
}

bool MBOXAssetFolder::BeginAddAssets(boost::shared_ptr<IAssetFolder> source,
                                     boost::shared_ptr<IProgressPresenter> presenter,
                                     boost::shared_ptr<ILogger> logger) {
    AssetFolderBase::BeginAddAssets(source, presenter, logger);
    // Only mail folders get a file here; the result is ignored because AddAsset opens the file
    // again if needed.
    if (GetFolderType() == FolderTypeMail) OpenOutputFile(logger);
    return true;
}

void MBOXAssetFolder::EndAddAssets(boost::shared_ptr<IAssetFolder> source,
                                   boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ILogger> logger) {
    // The mailbox is closed before the base class ends the run.
    CloseOutputFile(logger);
    AssetFolderBase::EndAddAssets(source, presenter, logger);
}

AddAssetResult MBOXAssetFolder::AddAsset(boost::shared_ptr<IAsset> asset,
                                         boost::shared_ptr<IProgressPresenter> presenter,
                                         boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                                         const std::string& itemName) {
    AddAssetResult result;
    result.status = AddAssetStatusNotSupported;
    if (!asset) return result;
    // Assets that are not email go to the store's default folder for their kind, unless that
    // folder is this one, in which case they are not supported.
    if (asset->GetAssetKind() != AssetKindEmail) {
        boost::shared_ptr<IAssetStore> store = GetStore();
        boost::shared_ptr<IAssetStoreMutable> mutableStore = boost::dynamic_pointer_cast<IAssetStoreMutable>(store);
        boost::shared_ptr<IAssetFolderMutable> other =
            mutableStore ? mutableStore->GetDefaultFolderMutable(asset->GetAssetKind(), true)
                         : boost::shared_ptr<IAssetFolderMutable>();
        if (other && other.get() != static_cast<IAssetFolderMutable*>(this))
            return other->AddAsset(asset, presenter, logger, cancel, itemName);
        return result;
    }
    boost::shared_ptr<IEmailAsset> mail = boost::dynamic_pointer_cast<IEmailAsset>(asset);
    // A failed open leaves the status at AddAssetStatusNotSupported.
    if (!mail || !OpenOutputFile(logger)) return result;

    // The entry goes straight into the mailbox (a message of any size needs
    // no memory for itself); one that fails part-way is cut back out, since
    // half an entry would swallow the next message into this one, and a
    // separator line without its message would be an empty one.
    // A stop at once cuts the mailbox back in the same way.
    const std::int64_t sizeBefore = m_file.FileLength();
    std::unique_ptr<FileWriteInProgress> inProgress;
    // A negative length means the size is unknown; the write then goes ahead without the marker
    // and without a later cut-back.
    if (sizeBefore >= 0) inProgress.reset(new FileWriteInProgress(m_mailboxFilePath, m_file.Descriptor(), sizeBefore));
    const bool converted = mail->ConvertToMBOX(m_output);
    const bool committed = converted && m_output && m_file.Commit();
    if (!committed) {
        // Either the conversion succeeded but writing or committing did not, or the stream failed
        // during conversion; otherwise the conversion itself failed.
        const bool writeFailed = converted || !m_output;
        if (sizeBefore >= 0) m_file.CutBack(sizeBefore);
        // What failed is said below, not again as a failed close.
        m_output.clear();
        CloseOutputFile(logger);
        if (writeFailed) {
            ReportErrorLine("MBOXAssetFolder", "writing to %s failed", m_mailboxFilePath.c_str());
            LogFailure(logger, L"Error while writing file: " + PathComponentToWide(m_mailboxFilePath));
        } else {
            ReportErrorLine("MBOXAssetFolder", "a message could not be converted for %s", m_mailboxFilePath.c_str());
        }
        return result;
    }
    result.status = AddAssetStatusWritten;
    return result;
}

// Appends ".mbox" to the caller's path string, which the caller then sees changed.
boost::shared_ptr<MBOXAssetFolder> MBOXAssetFolder::CreateFolderObject(
    std::string& path, const std::wstring& displayName, const boost::weak_ptr<IAssetStore>& store,
    const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag) {
    path += ".mbox";
    boost::shared_ptr<IAssetStore> owner = store.lock();
    const bool package = owner && owner->GetStoreType() == StoreTypeAppleMailArchive;
    return boost::make_shared<MBOXAssetFolder>(path, displayName, package, store, parent, defaultFolderFlag);
}

std::wstring MBOXAssetFolder::MapFileName(const boost::shared_ptr<IAsset>&) {
    // Always throws; this folder does not map file names.
    throw std::runtime_error("MBOXAssetFolder::MapFileName : Not implemented.");
}

// Matches ".mbox" in any case.
bool MBOXAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".mbox"); }

// ---------------------------------------------------------------------------

MBOXAssetFolderIterator::MBOXAssetFolderIterator(boost::shared_ptr<MBOXAssetFolder> folder,
                                                 boost::shared_ptr<IProgressPresenter> presenter,
                                                 boost::shared_ptr<ICancelable> cancel,
                                                 boost::shared_ptr<ILogger> logger)
    : m_presenter(presenter),
      m_cancel(cancel),
      m_logger(logger),
      m_folder(folder),
      m_message(boost::make_shared<std::vector<unsigned char>>()) {}

MBOXAssetFolderIterator::~MBOXAssetFolderIterator() {}

int MBOXAssetFolderIterator::Begin() {
    // Only the first call reads the first message; later calls leave the position alone.
    if (!m_begun) {
        m_begun = true;
        Increment();
    }
    return 0;
}

void MBOXAssetFolderIterator::Increment() {
    // Reset before anything else, so that a call at the end leaves no stale current item.
    m_valid = false;
    m_oversized = false;
    m_message->clear();
    if (m_atEnd) return;
    // The file is opened lazily on the first Increment.
    if (!m_opened) {
        m_opened = true;
        // A directory, or a mailbox that was never written (a folder made for a
        // directory of mailboxes), holds no messages.
        boost::system::error_code error;
        const fs::file_status status = fs::status(m_folder->GetMailboxFilePath(), error);
        if (!fs::exists(status) || fs::is_directory(status)) {
            m_atEnd = true;
            return;
        }
        boost::shared_ptr<KVDataStreamIn> file(new KVFileData(m_folder->GetMailboxFilePath()));
        m_reader = boost::make_shared<KVLineReader>(file);
    }
    m_valid = ReadNextMessage();
    if (!m_valid) {
        m_atEnd = true;
        // Drops the line reader; the position stays at the end from now on.
        m_reader.reset();
    }
}

bool MBOXAssetFolderIterator::ReadNextMessage() {
    boost::shared_ptr<MessageBytesOut> sink = boost::make_shared<MessageBytesOut>(*m_message);
    // Every line goes through this locked output into m_message.
    KVDataLock<KVDataStreamOut> out = LockStreamOut(sink);
    for (;;) {
        if (m_inputEnded) return false;
        // Lines up to the next separator (or the end); the separator itself is
        // consumed and not kept.
        bool sawSeparator = false;
        for (;;) {
            const std::size_t before = m_message->size();
            sink->StartLine();
            const bool lineEnded = m_reader->ReadLine(out);
            // A read that neither ended a line nor delivered any byte is the end of the file.
            if (!lineEnded && sink->LineLength() == 0) {
                m_inputEnded = true;
                break;
            }
            if (sink->LineIsSeparator()) {
                // Any separator bytes that were kept are removed again.
                if (m_message->size() > before) m_message->resize(before);
                if (!m_firstLineRead) {
                    // The mailbox's opening separator.
                    m_firstLineRead = true;
                    // A separator with no line end is the file's last line.
                    if (!lineEnded) m_inputEnded = true;
                    if (m_inputEnded) break;
                    continue;
                }
                sawSeparator = true;
                if (!lineEnded) m_inputEnded = true;
                break;
            }
            // A first line that is not a separator still belongs to the first
            // message; nothing of the file is dropped.
            m_firstLineRead = true;
            // Each kept line gets a single LF as its line end.
            out->Write("\n", 1);
            // A last line without a line end is kept, and that is the end of the input.
            if (!lineEnded) {
                m_inputEnded = true;
                break;
            }
        }
        // The empty line before a separator (and at the end of the mailbox) ends
        // the entry and is not part of the message (RFC 4155).
        if (m_message->size() >= 2 && (*m_message)[m_message->size() - 1] == '\n' &&
            (*m_message)[m_message->size() - 2] == '\n')
            m_message->pop_back();
        else if (m_message->size() == 1 && (*m_message)[0] == '\n')
            m_message->clear();
        // An oversized entry still counts as an item, so iteration goes on past it, and GetCurrent
        // reports it as missing.
        if (sink->Overflowed()) {
            ReportErrorLine("MBOXAssetFolderIterator", "a message in %s is larger than a message may be",
                            m_folder->GetMailboxFilePath().c_str());
            m_oversized = true;
            return true;
        }
        if (!m_message->empty()) return true;
        // Two separators in a row: an empty entry, not the end of the mailbox.
        if (!sawSeparator) return false;
    }
}

boost::shared_ptr<IAssetQueryResult> MBOXAssetFolderIterator::GetCurrent() {
    // Invalid, oversized and empty entries are all reported as missing items.
    if (!m_valid || m_oversized || m_message->empty()) return MakeMissingItemResult();
    boost::shared_ptr<IAsset> asset = boost::make_shared<MBOXEmailAsset>(*m_message);
    return boost::make_shared<NewAssetQueryResult>(asset, static_cast<unsigned long>(m_message->size()), std::string(),
                                                   AssetQueryStatusOK);
}

int MBOXAssetFolderIterator::GetItemCount(int64_t& count) {
    // This is the mailbox size in bytes set by LoadContents, not a count of messages.
    count = m_folder->GetAssetCount();
    return 0;
}

}  // namespace KorvaneMIMEEngineCommon
