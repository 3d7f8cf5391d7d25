/*
 * Judges archive entries by their own bytes. Free functions stream an entry through an
 * OLMFileProxy in pieces, scan its markup to tell whether it is a message or another item
 * document, and count the items lost when it goes unread. OLMEntryEvidence keeps one lazily filled
 * Read per entry index in m_read, so the markup scan (HeadOf), the message parse (ClaimsOf) and
 * the CRC (DataCRC) each run at most once per entry. Weigh sorts a name by its kind and hands it
 * to one of three weighers, which score it from -2 to 3 with a reason sentence. The attachment
 * weigher looks up to kNeighbourReach entries each way for the message that claims the file.
 */
#include "olm/OLMEntryEvidence.h"

#include <algorithm>

#include <zlib.h>

#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/TransferEncodings.h"
#include "olm/OLMDocumentKinds.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMMessageFileScan.h"
#include "olm/XMLPropertyContainer.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// How far from an entry the message that names it is looked for: a
// message's attachment files are listed together, right before its document
// (or right after it).
const size_t kNeighbourReach = 1024;

// How much of an entry is read at a time while its markup is told.
const size_t kScanPieceBytes = 64 * 1024;

// Whether a name (in the archive's form) is the one a message gives (from
// the archive's top): the same, or the same below a wrapping folder.
bool IsNamedBy(const std::string& form, const std::string& given) {
    // An empty given name matches nothing, and a given name longer than the form cannot be its
    // tail.
    if (given.empty() || form.size() < given.size()) return false;
    if (form.size() == given.size()) return form == given;
    // A tail match must start right after a '/': "R/Inbox" is named by "Inbox", but "R/MyInbox" is
    // not.
    return form.compare(form.size() - given.size(), given.size(), given) == 0 &&
           form[form.size() - given.size() - 1] == '/';
}

OLMEntryContent ContentOfRoot(bool message, const std::string& root) {
    OLMEntryContent content;
    content.message = message;
    // A message gets no kind, and an empty root cannot match one.
    if (message || root.empty()) return content;
    // There is no break here: if two kinds share a root, the later one in DocumentKinds is kept.
    for (const DocumentKind& kind : DocumentKinds())
        if (root == kind.root) content.kind = &kind;
    return content;
}

}  // namespace

OLMEntryContent ContentOfMarkup(const OLMMessageFileScan& scan) {
    return ContentOfRoot(scan.Tells() == MessageFileTells::kMessage, scan.RootName());
}

void ReadEntryPieces(OLMFileProxy& proxy, uint64_t entryOffset, size_t pieceBytes,
                     const std::function<bool(const unsigned char*, size_t)>& take) {
    // An entry that cannot be opened hands take nothing and needs no close.
    if (!proxy.OpenEntry(entryOffset)) return;
    std::vector<unsigned char> piece(pieceBytes);
    for (;;) {
        // The buffer is reused for every piece, so take must copy what it keeps before returning.
        const int64_t read = proxy.Read(piece.data(), static_cast<uint32_t>(piece.size()));
        // A zero or negative read means the data ended or failed, and take returning false stops
        // early; either way the entry is closed below.
        if (read <= 0 || !take(piece.data(), static_cast<size_t>(read))) break;
    }
    proxy.CloseCurrentEntry();
}

std::vector<unsigned char> ReadEntryHead(OLMFileProxy& proxy, uint64_t entryOffset, size_t length) {
    std::vector<unsigned char> head;
    head.reserve(length);
    // Pieces are as long as the head wanted, so one piece often suffices. The min clips the last
    // piece so head never exceeds length, and take asks for more only while head is short.
    ReadEntryPieces(proxy, entryOffset, length, [&head, length](const unsigned char* bytes, size_t count) {
        head.insert(head.end(), bytes, bytes + std::min(count, length - head.size()));
        return head.size() < length;
    });
    return head;
}

OLMMessageFileScan ScanEntryMarkup(OLMFileProxy& proxy, uint64_t entryOffset, bool& told,
                                   const std::function<bool()>& cancelled) {
    OLMMessageFileScan scan;
    told = false;
    ReadEntryPieces(proxy, entryOffset, kScanPieceBytes, [&](const unsigned char* bytes, size_t count) {
        // A cancel stops the read but leaves told false.
        if (cancelled && cancelled()) return false;
        // Take returning false means the scan has reached a verdict, so the remaining bytes are
        // not read.
        told = !scan.Take(bytes, count);
        return !told;
    });
    return scan;
}

OLMDocumentItems ItemsOfDocumentEntry(OLMFileProxy& proxy, uint64_t entryOffset) {
    OLMDocumentItems held;
    // Too large to parse: items stay 0 and whole stays false, so Lost() counts 1.
    if (proxy.GetSizeToRead(entryOffset) > VelquistLimits::kMaxXMLDocumentBytes) return held;
    std::vector<unsigned char> bytes;
    OLMEntryReadFailure failure;
    held.whole = proxy.ReadEntryData(entryOffset, bytes, nullptr, &failure);
    // A failed read still yields the bytes it decoded, and those are parsed for the items they
    // hold.
    if (!held.whole) bytes.swap(failure.readBytes);
    // The size is taken before bytes is moved into the parser.
    const uint64_t size = bytes.size();
    pugi::xml_document document;
    const OLMDocumentParse parsed = LoadOLMDocument(document, std::move(bytes));
    // Whole needs the read, the parse and no refusal; if any one fails, whole is false and Lost()
    // counts at least 1.
    held.whole = held.whole && parsed.parsed && parsed.refusal.empty();
    held.items = ItemsOfDocument(document, size);
    return held;
}

OLMDocumentItems ItemsLostWithEntry(OLMFileProxy& proxy, uint64_t entryOffset, std::string* rootName) {
    bool told = false;
    const OLMMessageFileScan scan = ScanEntryMarkup(proxy, entryOffset, told);
    if (rootName) *rootName = scan.RootName();
    const OLMEntryContent content = ContentOfMarkup(scan);
    // The entry is neither a message nor a known document: whole with no items, so Lost() is 0.
    if (!content.message && !content.kind) return OLMDocumentItems{0, true};
    return ItemsOfDocumentEntry(proxy, entryOffset);
}

std::string MailFolderOfAttachment(const std::string& form) {
    const size_t file = form.rfind('/');
    // Needs two slashes, with the last not at index 0: "a/Inbox/Att/x" gives "a/Inbox", while
    // "Att/x" gives an empty folder.
    const size_t folder = file == std::string::npos || file == 0 ? std::string::npos : form.rfind('/', file - 1);
    return folder == std::string::npos ? std::string() : form.substr(0, folder);
}

bool SizeFitsDeclared(uint64_t size, int64_t declared) {
    // Beyond any entry's size, and far from what the sums below can hold.
    const uint64_t kLargest = 1ull << 58;
    // Negative or oversized values are refused, so the line sums below cannot overflow a uint64_t.
    if (declared < 0 || static_cast<uint64_t>(declared) > kLargest || size > kLargest) return false;
    const uint64_t given = static_cast<uint64_t>(declared);
    if (given == size) return true;
    // Base64 makes 4 characters of each 3 bytes begun, in lines of 72 or 76
    // characters each ended by LF (Outlook counts 72 and LF) or CR LF, or
    // in one line; counted exactly, the sizes of two files a few bytes
    // apart differ.
    const uint64_t characters = Base64EncodedLength(static_cast<size_t>(size));
    // Worked: 100 bytes make 136 characters, which at 72 or 76 per line is 2 lines. So 136, 138
    // (LF) and 140 (CR LF) fit, besides 100 itself.
    for (const uint64_t line : {72, 76}) {
        const uint64_t lines = (characters + line - 1) / line;
        for (const uint64_t end : {0, 1, 2})
            if (given == characters + end * lines) return true;
    }
    return false;
}

// Every entry starts at -1 in m_namedAsMessage, meaning it has not yet been asked.
OLMEntryEvidence::OLMEntryEvidence(OLMFileProxy& proxy, const std::vector<OLMZipEntryInfo>& entries)
    : m_proxy(proxy), m_entries(entries), m_namedAsMessage(entries.size(), -1) {}

const OLMEntryEvidence::Read& OLMEntryEvidence::HeadOf(size_t entry) {
    // operator[] inserts a default Read on first use. unordered_map keeps element references valid
    // across later inserts, so returned references and claim pointers stay usable.
    Read& read = m_read[entry];
    if (read.headRead) return read;
    read.headRead = true;
    // An empty entry holds no markup, so it is called no message without opening it.
    if (m_entries[entry].size == 0) {
        read.holds = Holds::kNoMessage;
        return read;
    }
    // Read as far as its markup tells, as a file of a mail folder is.
    bool told = false;
    const OLMMessageFileScan scan = ScanEntryMarkup(m_proxy, m_entries[entry].offset, told);
    switch (scan.Tells()) {
        case MessageFileTells::kMessage: read.holds = Holds::kMessage; break;
        case MessageFileTells::kNoMessage: read.holds = Holds::kNoMessage; break;
        // Told before its bytes ended: no XML at all.
        default: read.holds = told ? Holds::kNoMessage : Holds::kCannotTell; break;
    }
    read.root = scan.RootName();
    return read;
}

OLMEntryEvidence::Holds OLMEntryEvidence::HoldsOf(size_t entry) { return HeadOf(entry).holds; }

OLMEntryContent OLMEntryEvidence::ContentOf(size_t entry) {
    const Read& head = HeadOf(entry);
    return ContentOfRoot(head.holds == Holds::kMessage, head.root);
}

bool OLMEntryEvidence::DataCRC(size_t entry, uint32_t& crc) {
    Read& cached = m_read[entry];
    if (cached.crcRead) {
        crc = cached.crc;
        return cached.crcWhole;
    }
    // This is zlib's starting CRC value; each piece is folded in as it arrives.
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t read = 0;
    ReadEntryPieces(m_proxy, m_entries[entry].offset, kScanPieceBytes, [&](const unsigned char* bytes, size_t count) {
        sum = crc32(sum, bytes, static_cast<uInt>(count));
        read += count;
        return true;
    });
    crc = static_cast<uint32_t>(sum);
    // Read again, the entry gives the same: asked of each pair of entries
    // of one name, it is read once.
    cached.crcRead = true;
    cached.crc = crc;
    // The data counts as whole only when every declared byte came back. An entry that could not be
    // opened reads 0 bytes, so it is whole only when empty.
    cached.crcWhole = read == m_entries[entry].size;
    return cached.crcWhole;
}

bool OLMEntryEvidence::SameData(size_t a, size_t b) {
    uint32_t first = 0, second = 0;
    // Sizes are compared first, so entries of different sizes are never read; the CRCs stay cached
    // for later pairs.
    return m_entries[a].size == m_entries[b].size && DataCRC(a, first) && DataCRC(b, second) && first == second;
}

const std::vector<OLMEntryEvidence::Claim>& OLMEntryEvidence::ClaimsOf(size_t entry) {
    const bool message = HoldsOf(entry) == Holds::kMessage;
    Read& read = m_read[entry];
    // HoldsOf runs first so the head scan is cached. Non-messages and documents over the XML limit
    // give the empty list without marking it read.
    if (read.claimsRead || !message || m_entries[entry].size > VelquistLimits::kMaxXMLDocumentBytes) return read.claims;
    read.claimsRead = true;
    std::vector<unsigned char> bytes;
    // A failed read still marks claims as read, so it is not retried and the message names
    // nothing.
    if (!m_proxy.ReadEntryData(m_entries[entry].offset, bytes)) return read.claims;
    // The message is parsed with an empty attachment map, and only attachments that give an entry
    // name become claims.
    OLMEmailMessage document(reinterpret_cast<const char*>(bytes.data()), bytes.size(), OLMAttachmentEntryMap());
    for (auto it = document.AttachmentsBegin(); it != document.AttachmentsEnd(); ++it)
        if (!it->entryName.empty())
            read.claims.push_back(Claim{ArchiveFormOf(it->entryName), it->fileSize, it->fileSizeGiven});
    return read.claims;
}

bool OLMEntryEvidence::NamedAsMessage(size_t entry) {
    signed char& named = m_namedAsMessage[entry];
    // Cached because NeighbourClaim asks this of up to kNeighbourReach entries each way; the bool
    // is stored as 0 or 1.
    if (named < 0) {
        const OLMZipEntryInfo& info = m_entries[entry];
        named = KindOfEntryName(DirectoryNameOf(info)) == EntryNameKind::kMessageDocument ||
                (!info.headerName.empty() && KindOfEntryName(info.headerName) == EntryNameKind::kMessageDocument);
    }
    return named > 0;
}

const OLMEntryEvidence::Claim* OLMEntryEvidence::NeighbourClaim(size_t entry, const std::string& form) {
    // Entries after this one are searched first, then those before it.
    for (const int direction : {1, -1}) {
        for (size_t step = 1; step <= kNeighbourReach; ++step) {
            // Stops at either end of the entry list, so the unsigned index never wraps.
            if (direction < 0 ? step > entry : entry + step >= m_entries.size()) break;
            const size_t beside = direction < 0 ? entry - step : entry + step;
            // The name check is cached and cheap, so it comes before HoldsOf, which may read the
            // entry's data.
            if (!NamedAsMessage(beside) || HoldsOf(beside) != Holds::kMessage) continue;
            for (const Claim& claim : ClaimsOf(beside))
                if (IsNamedBy(form, claim.form)) return &claim;
            // The nearest message names other files.
            break;
        }
    }
    return nullptr;
}

OLMNameEvidence OLMEntryEvidence::Weigh(size_t entry, const std::string& name) {
    const std::string form = ArchiveFormOf(name);
    switch (KindOfEntryName(name)) {
        case EntryNameKind::kFolder:
            // A zero-size folder entry is neutral, since a folder name says nothing more.
            if (m_entries[entry].size > 0)
                return OLMNameEvidence{-2, L"it holds data, which a folder's entry does not"};
            return OLMNameEvidence();
        case EntryNameKind::kMessageDocument: return WeighMessageName(entry, form);
        case EntryNameKind::kAttachmentFile: return WeighAttachmentName(entry, form);
        case EntryNameKind::kDocument: return WeighDocumentName(entry, form);
        default: return OLMNameEvidence();
    }
}

// A message document's attachment files lie in its own mail folder: where
// they lie tells which folder a message whose name is in doubt belongs in.
OLMNameEvidence OLMEntryEvidence::WeighMessageName(size_t entry, const std::string& form) {
    const Holds holds = HoldsOf(entry);
    if (holds == Holds::kNoMessage) return OLMNameEvidence{-2, L"its data is no message document"};
    if (holds != Holds::kMessage) return OLMNameEvidence();
    // This is the message's own folder; a name with no '/' has an empty folder.
    const size_t file = form.rfind('/');
    const std::string folder = file == std::string::npos ? std::string() : form.substr(0, file);
    bool here = false, elsewhere = false;
    for (const Claim& claim : ClaimsOf(entry)) {
        // Attachment names with no mail folder are skipped.
        const std::string claimed = MailFolderOfAttachment(claim.form);
        if (claimed.empty()) continue;
        (IsNamedBy(folder, claimed) ? here : elsewhere) = true;
    }
    // One claim in this folder outweighs any elsewhere. A message with no foldered claims scores
    // 2, between the two cases.
    if (here) return OLMNameEvidence{3, L"its data is a message document whose attachment files lie in that folder"};
    if (elsewhere)
        return OLMNameEvidence{1, L"its data is a message document, though its attachment files lie in another folder"};
    return OLMNameEvidence{2, L"its data is a message document"};
}

OLMNameEvidence OLMEntryEvidence::WeighAttachmentName(size_t entry, const std::string& form) {
    if (HoldsOf(entry) == Holds::kMessage)
        return OLMNameEvidence{-2, L"its data is a message document, which no attachment file is"};
    // With no claiming neighbour, the name stays neutral.
    const Claim* claim = NeighbourClaim(entry, form);
    if (!claim) return OLMNameEvidence();
    // A claim without a size supports the name only weakly.
    if (!claim->sizeGiven) return OLMNameEvidence{1, L"the message listed beside it names it"};
    if (SizeFitsDeclared(m_entries[entry].size, claim->size))
        return OLMNameEvidence{2, L"the message listed beside it names it, with a size its data fits"};
    return OLMNameEvidence{-1, L"the message listed beside it gives the other name a size its data does not fit"};
}

// The documents of the other items are named after their kind
// ("Contacts.xml"), whose root element each has ("contacts").
OLMNameEvidence OLMEntryEvidence::WeighDocumentName(size_t entry, const std::string& form) {
    const Read& head = HeadOf(entry);
    if (head.holds == Holds::kMessage) return OLMNameEvidence{-2, L"its data is a message document"};
    // Without a '/', rfind gives npos and npos + 1 is 0, so the whole form is the file name.
    const std::wstring file = UTF8ToWide(form.substr(form.rfind('/') + 1));
    for (const DocumentKind& kind : DocumentKinds()) {
        // An unknown root gives no verdict. Otherwise the first kind whose file name matches
        // decides, for or against.
        if (!EqualsIgnoringCase(file, kind.fileName) || head.root.empty()) continue;
        const std::wstring root = L"its root element, \"" + UTF8ToWide(head.root) + L"\", is ";
        if (head.root == kind.root) return OLMNameEvidence{2, root + L"the one documents of that name have"};
        return OLMNameEvidence{-2, root + L"not the one documents of the other name have"};
    }
    return OLMNameEvidence();
}

}  // namespace KorvaneMIMEEngineCommon
