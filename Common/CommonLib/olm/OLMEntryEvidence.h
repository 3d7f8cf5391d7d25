#pragma once
// What an archive entry's own data tells of a name it may be read under:
// whether it holds a message document, and what the messages listed beside
// it (an archive lists a message's attachment files right before its
// document) say of the attachment files they name. Read only for entries
// whose name is in doubt, each at most once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "olm/OLMEntryNaming.h"
#include "olm/OLMMessageFileScan.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

struct DocumentKind;

// What an entry's data is, as far as its markup tells: a message document,
// else a document of the other items by its root element ("contacts"),
// else neither.
struct OLMEntryContent {
    bool message = false;
    const DocumentKind* kind = nullptr;
};

// What an entry's data is, by its markup as far as a scan read it.
OLMEntryContent ContentOfMarkup(const OLMMessageFileScan& scan);

// Hands an entry's data to take in pieces of up to pieceBytes, until take
// says it needs no more, or the data ends or cannot be read on.
void ReadEntryPieces(OLMFileProxy& proxy, uint64_t entryOffset, size_t pieceBytes,
                     const std::function<bool(const unsigned char*, size_t)>& take);

// The first length bytes of an entry's data, or as many as it holds; none
// when it cannot be read.
std::vector<unsigned char> ReadEntryHead(OLMFileProxy& proxy, uint64_t entryOffset, size_t length);

// An entry's markup scanned piece by piece as far as it tells, never parsed
// whole, or until cancelled (when given) says to stop; told is set where the
// scan was done before the entry's data ended.
OLMMessageFileScan ScanEntryMarkup(OLMFileProxy& proxy, uint64_t entryOffset, bool& told,
                                   const std::function<bool()>& cancelled = nullptr);

// How many items an entry that holds a document of the archive's items
// held, told from what can be read of it (what a failed read decoded too).
struct OLMDocumentItems {
    int64_t items = 0;   // it holds, or declares when that is more
    bool whole = false;  // read and parsed whole
    // The failed items its loss counts: its items, and one where it lost
    // some whose number cannot be told; none for a whole document that
    // holds and claims none, which loses nothing.
    int64_t Lost() const { return items > 0 ? items : whole ? 0 : 1; }
};

// Parsed whole, within the limits of a document (only for an entry that no
// folder reads, whose loss is to be counted).
OLMDocumentItems ItemsOfDocumentEntry(OLMFileProxy& proxy, uint64_t entryOffset);

// What is lost with an entry that no folder reads: nothing, unless its
// markup tells a message or another document of the archive's items, whose
// items are then counted (ItemsOfDocumentEntry). rootName, when given,
// receives its root element's name as far as its markup tells.
OLMDocumentItems ItemsLostWithEntry(OLMFileProxy& proxy, uint64_t entryOffset, std::string* rootName = nullptr);

// The mail folder an attachment file belongs to, both in the archive's
// form: "…/Inbox" of "…/Inbox/com.microsoft.__Attachments/a".
std::string MailFolderOfAttachment(const std::string& form);

// Whether an entry of size bytes fits the size a message gives its
// attachment file: that size, or the size of the file's base64 text, which
// Outlook for Mac gives.
bool SizeFitsDeclared(uint64_t size, int64_t declared);

class OLMEntryEvidence {
public:
    // Both are kept by reference: they outlive the naming.
    OLMEntryEvidence(OLMFileProxy& proxy, const std::vector<OLMZipEntryInfo>& entries);
    OLMNameEvidence Weigh(size_t entry, const std::string& name);
    OLMEntryContent ContentOf(size_t entry);
    // Whether two entries hold the same bytes, as an entry written twice
    // holds them: of one size, both read whole, their data of one CRC-32.
    bool SameData(size_t a, size_t b);

private:
    enum class Holds { kMessage, kNoMessage, kCannotTell };
    // An attachment file a message names: its name in the archive's form
    // and the size the message gives.
    struct Claim {
        std::string form;
        int64_t size = 0;
        bool sizeGiven = false;
    };
    struct Read {
        bool headRead = false;
        bool crcRead = false;
        bool crcWhole = false;  // its data was read whole
        uint32_t crc = 0;
        Holds holds = Holds::kCannotTell;
        std::string root;  // its root element's name, when its markup tells
        bool claimsRead = false;
        std::vector<Claim> claims;
    };

    Holds HoldsOf(size_t entry);
    // The CRC-32 of an entry's data; false when it cannot be read whole.
    bool DataCRC(size_t entry, uint32_t& crc);
    const Read& HeadOf(size_t entry);
    const std::vector<Claim>& ClaimsOf(size_t entry);
    bool NamedAsMessage(size_t entry);
    // The claim on form of the nearest message listed after the entry, or
    // else before it; null when neither names it.
    const Claim* NeighbourClaim(size_t entry, const std::string& form);
    OLMNameEvidence WeighMessageName(size_t entry, const std::string& form);
    OLMNameEvidence WeighAttachmentName(size_t entry, const std::string& form);
    OLMNameEvidence WeighDocumentName(size_t entry, const std::string& form);

    OLMFileProxy& m_proxy;
    const std::vector<OLMZipEntryInfo>& m_entries;
    std::unordered_map<size_t, Read> m_read;
    // By entry: whether either of its names is a message document's; -1
    // until asked. The look for a neighbour passes many entries.
    std::vector<signed char> m_namedAsMessage;
};

}  // namespace KorvaneMIMEEngineCommon
