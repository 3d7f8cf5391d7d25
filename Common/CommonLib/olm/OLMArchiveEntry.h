#pragma once
// The in-memory tree of an archive's entries: one node per directory and per
// file, built by the archive store and read by the archive folders.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "olm/OLMEmailMessage.h"

// The archive's directories of a message's attachment files and of the
// message documents themselves.
constexpr wchar_t kOLMAttachmentsDirectory[] = L"com.microsoft.__Attachments";
constexpr wchar_t kOLMMessagesDirectory[] = L"com.microsoft.__Messages";

struct ArchivePathComponent {
    std::wstring name;
    bool isDirectory = true;
};

class OLMArchiveEntry {
public:
    explicit OLMArchiveEntry(const std::wstring& name);

    // Walks components from index on below node, creating what is missing; a
    // file component always adds a new file node (same names are all kept),
    // which keeps storedName. The last node walked to.
    static boost::shared_ptr<OLMArchiveEntry> InsertPath(boost::shared_ptr<OLMArchiveEntry> node,
                                                         const std::vector<ArchivePathComponent>& components,
                                                         size_t& index, uint64_t entryOffset, uint64_t entrySize,
                                                         const OLMAttachmentEntryMap& attachments,
                                                         const std::string& storedName = std::string());

    uint64_t entryOffset;  // 0 for directories
    uint64_t entrySize;    // uncompressed size the archive declares; 0 for directories
    std::wstring name;     // one path component
    // A file's whole name as the archive stored it when it was opened (UTF-8,
    // "/" separated, a NUL byte it holds included): failures name the entry
    // by it, as any archive tool shows it, even once the file has changed.
    std::string storedName;
    bool isDirectory;
    // A file of a message directory that holds no message document (Finder's
    // ".DS_Store", a readme, an empty file): named as not read, never taken
    // for a message. Set by the archive store before the folders are made.
    bool holdsNoMessage = false;
    // Such a file whose markup tells a document of the other items (contacts,
    // a calendar): no mail folder reads one, so its items are lost.
    bool holdsOtherDocument = false;
    // A document stored under the name of an attachment file that another
    // entry holds, placed under that file's name where its kind is read (a
    // message in the file's mail folder, a contacts document in the folder
    // holding the mail folders): read as what its data is, whatever its
    // name says.
    bool readByContent = false;
    std::multimap<std::wstring, boost::shared_ptr<OLMArchiveEntry>> files;
    std::map<std::wstring, boost::shared_ptr<OLMArchiveEntry>> subdirectories;
    OLMAttachmentEntryMap attachments;  // of a message document's node
};

// Splits at every "/": empty components between slashes are kept, a trailing
// slash adds none. All components are directories but the last, which takes
// lastIsDirectory.
void SplitArchivePath(const std::wstring& path, std::vector<ArchivePathComponent>& out, bool lastIsDirectory);

// An entry name as ZIP tools other than the archive's own write it, in the
// archive's form: a name with no "/" but with "\" (Windows tools) takes "\"
// as its separator; leading "/" and "./" are dropped, so the name is read
// from the archive's top; a name decomposed (NFD, as a Mac's disk and its
// tools write names) is composed, as messages name their attachments, so
// that a folder written in both forms is one folder.
std::wstring NormalizeArchiveEntryName(const std::wstring& name);
