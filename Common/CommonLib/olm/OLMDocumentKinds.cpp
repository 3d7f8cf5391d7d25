#include "olm/OLMDocumentKinds.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <iterator>

#include "assets/IAssetStore.h"
#include "olm/XMLPropertyContainer.h"

namespace KorvaneMIMEEngineCommon {

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    std::wstring other(b);
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(other[i])) return false;
    }
    return true;
}

bool IsDocumentName(const std::wstring& name) {
    return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), L".xml");
}

namespace {

const DocumentKind kDocumentKinds[] = {
    {"contacts", "contact", L"Contacts.xml", L"Address Book", FolderTypeContacts, 0},
    {"appointments", "appointment", L"Calendar.xml", L"Calendar", FolderTypeCalendar, 0},
    {"tasks", "task", L"Tasks.xml", L"Tasks", 0, UnconvertedTasks},
    {"notes", "note", L"Notes.xml", L"Notes", 0, UnconvertedNotes},
    {"groups", "group", L"Groups.xml", nullptr, 0, UnconvertedContactGroups},
};

}  // namespace

const std::vector<DocumentKind>& DocumentKinds() {
    static const std::vector<DocumentKind> kinds(std::begin(kDocumentKinds), std::end(kDocumentKinds));
    return kinds;
}

pugi::xml_node DocumentElement(const pugi::xml_document& document) {
    pugi::xml_node node = document.first_child();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

std::vector<const DocumentKind*> KindsOf(const pugi::xml_document& document, const std::wstring& fileName,
                                         const std::wstring& folderName, KindTold& told) {
    std::vector<const DocumentKind*> kinds;
    for (const DocumentKind& kind : kDocumentKinds)
        if (document.child(kind.root)) kinds.push_back(&kind);
    told = kinds.empty() ? KindTold::kNothing : KindTold::kByRoot;
    if (!kinds.empty()) return kinds;
    for (pugi::xml_node child = DocumentElement(document).first_child(); child; child = child.next_sibling()) {
        for (const DocumentKind& kind : kDocumentKinds) {
            if (child.type() == pugi::node_element && std::strcmp(child.name(), kind.item) == 0) {
                told = KindTold::kByItems;
                return {&kind};
            }
        }
    }
    for (const DocumentKind& kind : kDocumentKinds) {
        if (EqualsIgnoringCase(fileName, kind.fileName)) {
            told = KindTold::kByFileName;
            return {&kind};
        }
    }
    for (const DocumentKind& kind : kDocumentKinds) {
        if (kind.folderName && EqualsIgnoringCase(folderName, kind.folderName)) {
            told = KindTold::kByFolder;
            return {&kind};
        }
    }
    return kinds;
}

int64_t CountItems(const pugi::xml_document& document, const DocumentKind& kind, pugi::xml_node& last) {
    pugi::xml_node root = document.child(kind.root);
    pugi::xml_node item;
    if (root) {
        for (item = root.first_child(); item && item.type() != pugi::node_element;) item = item.next_sibling();
    } else {
        root = DocumentElement(document);
        item = root.child(kind.item);
    }
    int64_t count = 0;
    for (; item; item = item.next_sibling(kind.item)) {
        last = item;
        ++count;
    }
    return count;
}

int64_t DeclaredCount(const pugi::xml_document& document, const DocumentKind& kind, uint64_t documentBytes) {
    pugi::xml_node root = document.child(kind.root);
    if (!root) root = DocumentElement(document);
    const pugi::xml_attribute attribute = root.attribute("elementCount");
    const int64_t count = attribute ? ParseOLMNumber(attribute.value()) : 0;
    return count < 0 || count > OLMMostItemsIn(documentBytes, kind.item) ? 0 : count;
}

bool IsMessageDocumentName(const std::wstring& name) {
    const std::wstring prefix = L"message_";
    if (!IsDocumentName(name) || name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 4,
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool HoldsMessage(const pugi::xml_document& document) {
    return document.child("emails") || DocumentElement(document).child("email");
}

bool MayBeXML(const std::vector<unsigned char>& head) {
    size_t at = 0;
    if (head.size() >= 2 && ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0xFF && head[1] == 0xFE))) return true;
    if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) at = 3;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
    if (at >= head.size()) return false;
    if (head[at] == '<') return true;
    // "<" in UTF-16 without a byte order mark.
    return head[at] == 0 && at + 1 < head.size() && head[at + 1] == '<';
}

namespace {

// Reads a document's first bytes as far as its root element and the root's
// first child element: declarations, comments and processing instructions
// before them skipped, attributes and text passed over.
class HeadReader {
public:
    explicit HeadReader(const std::vector<unsigned char>& head)
        : m_text(reinterpret_cast<const char*>(head.data()), head.size()) {
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_at = 3;
    }

    // The name of the next element begun, skipping what comes before it;
    // false when the bytes end first, or an end tag comes first (ended then
    // says so). closed says whether it closed at once ("<root/>").
    bool NextElement(std::string& name, bool& closed, bool& ended) {
        for (;;) {
            m_at = m_text.find('<', m_at);
            if (m_at == std::string::npos) return false;
            if (Skip("<?", "?>") || Skip("<!--", "-->") || Skip("<![CDATA[", "]]>")) continue;
            if (m_text.compare(m_at, 2, "<!") == 0) {
                // A document type, its internal subset included.
                const size_t subset = m_text.find('[', m_at);
                const size_t end = m_text.find('>', m_at);
                if (subset != std::string::npos && subset < end) {
                    if (!Skip("<!", "]>")) return false;
                } else if (!Skip("<!", ">")) {
                    return false;
                }
                continue;
            }
            ended = m_text.compare(m_at, 2, "</") == 0;
            if (ended) return false;
            const size_t begin = m_at + 1;
            size_t end = begin;
            while (end < m_text.size() && !std::strchr(" \t\r\n/>", m_text[end])) ++end;
            if (end >= m_text.size()) return false;
            name = m_text.substr(begin, end - begin);
            const size_t after = OLMStartTagEnd(m_text, end);
            if (after == std::string::npos) return false;
            closed = m_text[after - 2] == '/';
            m_at = after;
            return true;
        }
    }

private:
    // Passes what opens at the reader's place and closes with close.
    bool Skip(const char* open, const char* close) {
        if (m_text.compare(m_at, std::strlen(open), open) != 0) return false;
        const size_t end = m_text.find(close, m_at + std::strlen(open));
        m_at = end == std::string::npos ? m_text.size() : end + std::strlen(close);
        return true;
    }
    std::string m_text;
    size_t m_at = 0;
};

}  // namespace

namespace {

// A document in UTF-16 is told only when read whole.
bool MayBeUTF16(const std::vector<unsigned char>& head) {
    return std::find(head.begin(), head.end(), 0) != head.end() ||
           (head.size() >= 2 && (head[0] == 0xFE || head[0] == 0xFF));
}

}  // namespace

std::string DocumentRootOfHead(const std::vector<unsigned char>& head) {
    if (MayBeUTF16(head)) return std::string();
    HeadReader reader(head);
    std::string root;
    bool closed = false, ended = false;
    return reader.NextElement(root, closed, ended) ? root : std::string();
}

HeadTells MessageDocumentHead(const std::vector<unsigned char>& head) {
    if (MayBeUTF16(head)) return HeadTells::kCannotTell;
    HeadReader reader(head);
    std::string root, child;
    bool closed = false, ended = false;
    if (!reader.NextElement(root, closed, ended)) return HeadTells::kCannotTell;
    if (root == "emails") return HeadTells::kMessage;
    if (closed) return HeadTells::kNoMessage;
    if (!reader.NextElement(child, closed, ended)) return ended ? HeadTells::kNoMessage : HeadTells::kCannotTell;
    return child == "email" ? HeadTells::kMessage : HeadTells::kNoMessage;
}

bool IsBroken(const OLMDocumentRead& state) {
    return state.failure.cause != OLMEntryReadFailure::kNone || state.empty || !state.encodingFailure.empty() ||
           !state.damage.empty();
}

}  // namespace KorvaneMIMEEngineCommon
