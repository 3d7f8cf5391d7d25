#pragma once
// No two entries of an archive are read under one name. The vote gives each
// entry whose two records disagree one of its names, each entry on its own;
// two entries whose names were exchanged between their records then end up
// under one name, and two entries may even be stored under one. Where the
// entries themselves tell which is which (what their data is, what the
// messages listed beside them say of them), that decides; where nothing
// does, every entry is kept where it can be, and a warning names them.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "olm/OLMEntryNames.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

// What an entry name is, by where the archive's layout puts it. Names are
// read from their end, so that one below a wrapping folder (an archive
// unpacked and compressed again) is told as well.
enum class EntryNameKind {
    kFolder,           // "…/Inbox/": a folder's own entry, which holds nothing
    kAttachmentFile,   // "…/com.microsoft.__Attachments/<id>_0000"
    kMessageDocument,  // "…/com.microsoft.__Messages/…/message_00000.xml"
    kDocument,         // any other XML document: "Local/Address Book/Contacts.xml"
    kOther,
};
EntryNameKind KindOfEntryName(const std::string& storedName);

// What an entry's own data, and the messages listed beside it, tell of one
// name it may be read under.
struct OLMNameEvidence {
    // Above 0 that the entry is the one of that name, below 0 that it is
    // not; 0 when nothing tells. The larger, the surer.
    int weight = 0;
    // Why, in the report's words, said after "as": "its data is a message
    // document". Words against a name speak of it as the other name, the
    // one the entry is not read under.
    std::wstring words;
};

// Asked of an entry (its index in the listing) and a name (as stored).
typedef std::function<OLMNameEvidence(size_t entry, const std::string& name)> OLMNameWitness;

// Several entries read under one name (as stored).
struct OLMSharedName {
    std::string name;             // as stored
    std::vector<size_t> entries;  // in listing order
    // Only one entry can be read under an attachment file's name: the one
    // kept, the others are set aside. Every entry of any other name is read.
    bool oneRead = false;
    size_t kept = 0;
    std::wstring why;  // what told the one kept, after "as"; empty when nothing did
};

struct OLMEntryNaming {
    std::vector<OLMNameChoice> choices;  // of the entries whose records disagree, in listing order
    std::vector<OLMSharedName> shared;   // by the listing order of their first entries
};

// The names every listed entry is read under. The witness is asked only of
// entries whose name is in doubt (their two records disagree, or another
// entry has their name), so an archive whose names are whole costs no read.
OLMEntryNaming NameEntries(const std::vector<OLMZipEntryInfo>& entries, const OLMNameWitness& witness);

}  // namespace KorvaneMIMEEngineCommon
