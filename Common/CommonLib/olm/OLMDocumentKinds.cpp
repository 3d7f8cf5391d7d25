/*
 * Decides which kind of archive document a parsed XML document is and how many items it holds.
 * KindsOf tries four tests in order: a known root element, a first-level child named as an item,
 * the file name, then the folder name. It reports through told which test decided, and only the
 * root test can return several kinds. KindByMarkup accepts only the first two tests, and
 * ItemsOfDocument falls back to counting "email" elements when markup names no kind. A declared
 * elementCount is trusted only when it is not negative and fits OLMMostItemsIn for the document's
 * size.
 */
#include "olm/OLMDocumentKinds.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <iterator>

#include "assets/IAssetStore.h"
#include "olm/XMLPropertyContainer.h"

namespace KorvaneMIMEEngineCommon {

// Lengths must match before any character is compared, and each pair is compared after towlower,
// so "CONTACTS.xml" equals "Contacts.xml".
bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    std::wstring other(b);
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(other[i])) return false;
    }
    return true;
}

// A name shorter than four characters cannot carry the extension; the test ignores case, so
// "a.XML" counts.
bool IsDocumentName(const std::wstring& name) {
    return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), L".xml");
}

namespace {

// Every lookup walks these rows in this order, so the first matching row wins; groups have no
// folder name and so are never found by folder.
const DocumentKind kDocumentKinds[] = {
    {"contacts", "contact", L"Contacts.xml", L"Address Book", FolderTypeContacts, 0, L"contacts"},
    {"appointments", "appointment", L"Calendar.xml", L"Calendar", FolderTypeCalendar, 0, L"calendar"},
    {"tasks", "task", L"Tasks.xml", L"Tasks", 0, UnconvertedTasks, L"tasks"},
    {"notes", "note", L"Notes.xml", L"Notes", 0, UnconvertedNotes, L"notes"},
    {"groups", "group", L"Groups.xml", nullptr, 0, UnconvertedContactGroups, L"contact groups"},
};

}  // namespace

const std::vector<DocumentKind>& DocumentKinds() {
    static const std::vector<DocumentKind> kinds(std::begin(kDocumentKinds), std::end(kDocumentKinds));
    return kinds;
}

// Skips declarations, comments and other non-element nodes before the root; a null node comes back
// when there is none, and child lookups on it find nothing.
pugi::xml_node DocumentElement(const pugi::xml_document& document) {
    pugi::xml_node node = document.first_child();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

std::vector<const DocumentKind*> KindsOf(const pugi::xml_document& document, const std::wstring& fileName,
                                         const std::wstring& folderName, KindTold& told) {
    std::vector<const DocumentKind*> kinds;
    // Each kind whose root is a top-level element of the document is kept.
    for (const DocumentKind& kind : kDocumentKinds)
        if (document.child(kind.root)) kinds.push_back(&kind);
    told = kinds.empty() ? KindTold::kNothing : KindTold::kByRoot;
    if (!kinds.empty()) return kinds;
    // Only the root's direct children are examined, and the first element in document order that
    // is named as a kind's item decides.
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
    // Reached only with no match at all: kinds is empty and told is still kNothing.
    return kinds;
}

// last is set to the final item counted and is left untouched when nothing is counted.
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
    // For example, an elementCount of 10 is returned only when the document's size allows 10
    // items; otherwise, as when it is absent, 0 is returned.
    return count < 0 || count > OLMMostItemsIn(documentBytes, kind.item) ? 0 : count;
}

const DocumentKind* KindByMarkup(const pugi::xml_document& document, uint64_t documentBytes, int64_t& items) {
    KindTold told = KindTold::kNothing;
    const std::vector<const DocumentKind*> kinds = KindsOf(document, std::wstring(), std::wstring(), told);
    items = 0;
    if (kinds.empty() || (told != KindTold::kByRoot && told != KindTold::kByItems)) return nullptr;
    pugi::xml_node last;
    // The larger of the two counts wins: with 3 items found and an accepted elementCount of 10,
    // items is 10.
    items =
        std::max(CountItems(document, *kinds.front(), last), DeclaredCount(document, *kinds.front(), documentBytes));
    return kinds.front();
}

int64_t ItemsOfDocument(const pugi::xml_document& document, uint64_t documentBytes) {
    int64_t items = 0;
    if (KindByMarkup(document, documentBytes, items)) return items;
    const pugi::xml_node root = DocumentElement(document);
    int64_t messages = 0;
    for (pugi::xml_node message = root.child("email"); message; message = message.next_sibling("email")) ++messages;
    // Only a root named "emails" can raise the count through its declared elementCount.
    if (std::strcmp(root.name(), "emails") != 0) return messages;
    const pugi::xml_attribute attribute = root.attribute("elementCount");
    const int64_t declared = attribute ? ParseOLMNumber(attribute.value()) : 0;
    if (declared < 0 || declared > OLMMostItemsIn(documentBytes, "email")) return messages;
    return std::max(messages, declared);
}

bool IsMessageDocumentName(const std::wstring& name) {
    const std::wstring prefix = L"message_";
    // The prefix test is case-sensitive while the extension test is not; "message_42.xml" passes,
    // while "message_.xml" fails the length check and "message_4a.xml" fails the digit check.
    if (!IsDocumentName(name) || name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 4,
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool IsBroken(const OLMDocumentRead& state) {
    // Any one of the four signs is enough to mark the read as broken.
    return state.failure.cause != OLMEntryReadFailure::kNone || state.empty || !state.refusal.empty() ||
           !state.damage.empty();
}

}  // namespace KorvaneMIMEEngineCommon
