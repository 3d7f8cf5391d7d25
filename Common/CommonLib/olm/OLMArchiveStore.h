#pragma once
// The asset store over one .olm file: opening indexes the archive's entries
// into an entry tree and builds the folder tree from it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "olm/OLMArchiveEntry.h"
#include "olm/OLMArchiveFolders.h"
#include "olm/OLMEntryNaming.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

class OLMEntryEvidence;

class OLMArchiveStore : public AssetStoreBase {
public:
    // An empty display name becomes the archive's file name.
    OLMArchiveStore(const std::string& path, const std::wstring& displayName, const std::string& databasePath);
    ~OLMArchiveStore() override;

    // A StoreOpenResult; StoreOpenResultError when the archive cannot be read
    // as a ZIP archive.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int) override { return true; }
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;

    void ScanArchiveEntries(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel);
    void BuildFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel);
    void CreateFoldersForEntry(boost::shared_ptr<OLMArchiveEntry> entry, boost::shared_ptr<OLMAssetFolder> folder);
    void CreateSubfolders(boost::shared_ptr<OLMAssetFolder> parent, boost::shared_ptr<OLMArchiveEntry> entry);
    void CreateEmailFolders(boost::shared_ptr<OLMAssetFolder> parent, boost::shared_ptr<OLMArchiveEntry> entry);
    void CreateDocumentFolders(boost::shared_ptr<OLMArchiveEntry> file, boost::shared_ptr<OLMAssetFolder> parent);
    static boost::shared_ptr<OLMAssetFolder> MakeRootFolder(boost::shared_ptr<OLMArchiveEntry> entryRoot,
                                                            boost::shared_ptr<OLMArchiveStore> store,
                                                            const std::wstring& displayName);

    boost::shared_ptr<OLMFileProxy> GetFileProxy() const { return m_fileProxy; }
    // Appends a document entry's bytes to out. A document declaring more than
    // an XML document may hold is refused from its listed size, before a byte
    // is read; false (with an "ERROR: " line) when it cannot be read whole.
    // refusal, when given, receives the report's sentence for a document
    // refused by that limit. isCancelled, when given, is asked while the
    // bytes are read; false, with no line, when it stopped the read.
    // failure, when given, says why the entry could not be read.
    bool ReadDocumentEntry(const OLMArchiveEntry& file, const std::string& itemPath, std::vector<unsigned char>& out,
                           std::wstring* refusal = nullptr,
                           const std::function<bool()>& isCancelled = std::function<bool()>(),
                           OLMEntryReadFailure* failure = nullptr);
    // The report's sentence for a document entry that is whole but was not
    // read, and why: "The item's document "<entry>" <why>."
    std::wstring DocumentRefusalText(const OLMArchiveEntry& file, const std::wstring& why) const;
    // The same without its closing full stop, for a sentence that goes on.
    std::wstring DocumentText(const OLMArchiveEntry& file, const std::wstring& why) const;
    boost::shared_ptr<OLMArchiveEntry> GetEntryRoot() const { return m_entryRoot; }
    // Every attachment file of the archive, wherever it was listed.
    boost::shared_ptr<const OLMAttachmentEntryMap> GetArchiveAttachments() const { return m_archiveAttachments; }
    // The attachment files that hold no bytes, which give nothing to attach.
    boost::shared_ptr<const OLMAttachmentEntryMap> GetEmptyAttachments() const { return m_emptyAttachments; }
    // The attachment files the messages read so far found by their names.
    boost::shared_ptr<OLMAttachmentsNamed> GetAttachmentsNamed() const { return m_attachmentsNamed; }
    // Every message of the mail folder the file lies in was read.
    void NoteMailFolderRead(const OLMArchiveEntry& file);
    // What reading the archive's entries found wrong, then the attachment
    // files of the mail folders read whole that no message named, one note
    // a folder, and one more for those whose data is a message or another
    // document of the archive's items, which are lost.
    std::vector<StoreOpeningNote> GetClosingNotes() const override;
    std::vector<UnconvertedDocument> GetUnconvertedDocuments() const override;
    // The archive reader's notes, then the entries the scan left out.
    std::vector<StoreOpeningNote> GetOpeningNotes() const override;
    // The archive reader's reason (not a regular file, not a ZIP archive).
    std::wstring GetUnreadableReason() const override;

private:
    // Where an entry set aside under an attachment file's name is read as
    // what its data is (OLMArchiveEntry::readByContent).
    struct ContentPlace {
        std::vector<ArchivePathComponent> components;
        bool message = false;
    };
    // An entry that cannot be read for its encryption, found by the scan.
    struct EncryptedEntry {
        std::string storedName;  // as the archive stores it, to name it by
        std::string path;        // as read ("/"-separated, from the archive's top)
        bool attachment = false;
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    boost::shared_ptr<OLMArchiveStore> SharedSelf();
    static std::wstring TooLargeDocumentText(uint64_t size);
    // A tasks, notes or contact groups document, found with the items of
    // unconverted, the last of them cut short when lastCut, and declaring
    // `declared` items.
    void NoteUnconvertedDocument(const OLMArchiveEntry& file, const OLMDocumentRead& state, const pugi::xml_node& root,
                                 const char* rootName, const UnconvertedDocument& unconverted, bool lastCut,
                                 int64_t declared);
    void NoteDocument(const OLMArchiveEntry& file, const std::wstring& what, bool lost);
    void NoteDeclaredCount(const OLMArchiveEntry& file, int64_t declared, int64_t found);
    // Reads and parses a document of the entry tree into document; state
    // says what kept it from being read whole, documentBytes its size.
    // False when a cancel stopped it.
    bool LoadTreeDocument(const OLMArchiveEntry& file, pugi::xml_document& document, OLMDocumentRead& state,
                          uint64_t& documentBytes);
    // Marks the files of a message directory's subtree that hold no message.
    void MarkFilesHoldingNoMessage(OLMArchiveEntry& directory);
    void NoteLostDocument(const OLMArchiveEntry& file, const OLMDocumentRead& state, const pugi::xml_node& root,
                          const std::wstring& outcome);
    void NoteEntry(const std::string& storedName, const std::wstring& what, bool lost, int64_t lostCount = 0);
    // Several entries read under one name: a line says which was read and
    // what became of the others, marked in setAside; those read as what
    // their data is are given their places in the tree in placed.
    void NoteSharedName(const std::vector<OLMZipEntryInfo>& listed, const OLMSharedName& shared,
                        OLMEntryEvidence& evidence, std::vector<bool>& setAside,
                        std::map<size_t, ContentPlace>& placed);
    // An archive unpacked and compressed again keeps its folders below one
    // or more wrapping folders, maybe with other files beside them: the
    // folder holding the layout is read as the archive's top, and what lies
    // beside it (files, other archives zipped with it) is said.
    void ReadFromLayoutFolder(const boost::shared_ptr<ICancelable>& cancel);
    void ReadAsTop(const boost::shared_ptr<OLMArchiveEntry>& folder, const std::wstring& path);
    void NoteEncryptedEntries();
    // Whether an entry's data begins with magic.
    bool BeginsWith(uint64_t entryOffset, const unsigned char* magic, size_t length);
    // Takes the metadata files out of the entry tree, and says so.
    void SkipMetadataFiles(const boost::shared_ptr<ICancelable>& cancel);
    // Names the files of the archive's folders that gave no item, document
    // or line of their own.
    void NoteFilesNotRead();
    // Names the files of the folders of attachment files that no mail folder
    // reads, and the items lost with those that hold documents.
    void NoteAttachmentFilesNoFolderReads();
    static void LeaveIfEmpty(const boost::shared_ptr<OLMAssetFolder>& parent,
                             const boost::shared_ptr<OLMAssetFolder>& folder);

    boost::shared_ptr<OLMArchiveEntry> m_entryRoot;
    boost::shared_ptr<OLMFileProxy> m_fileProxy;
    boost::shared_ptr<OLMAttachmentEntryMap> m_archiveAttachments;
    boost::shared_ptr<OLMAttachmentEntryMap> m_emptyAttachments;
    boost::shared_ptr<OLMAttachmentsNamed> m_attachmentsNamed;
    // The attachment files that hold bytes, by the mail folder they belong
    // to (its name in the archive's form), and the mail folders whose
    // messages were all read.
    struct AttachmentFile {
        std::string storedName;
        uint64_t offset = 0;
    };
    std::map<std::string, std::vector<AttachmentFile>> m_attachmentFiles;
    mutable std::mutex m_foldersReadMutex;
    std::set<std::string> m_foldersRead;
    std::vector<UnconvertedDocument> m_unconverted;  // found while the tree was built
    std::vector<StoreOpeningNote> m_notes;           // found while the entries were scanned and the tree built
    std::vector<EncryptedEntry> m_encrypted;
    // While the tree is built: the files taken as documents (a folder, a
    // document not converted, or a line naming it).
    std::set<const OLMArchiveEntry*> m_documentsTaken;
    bool m_treeBuildCancelled = false;  // the last tree build stopped for a cancel
    // Attachment files with "._" names (stored name, entry offset), found by
    // the scan: AppleDouble metadata, if their magic says so.
    std::vector<std::pair<std::string, uint64_t>> m_dottedAttachments;
    // The folder read as the archive's top, as names begin with it ("sample/"),
    // when it is not the archive's own top.
    std::string m_topPrefix;
};

}  // namespace KorvaneMIMEEngineCommon
