#pragma once
// What the archive's XML documents are: their names, the kinds of items
// they hold (contacts, appointments, tasks, notes, contact groups, messages)
// and how each kind is told from what can be read of a document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "olm/OLMArchiveFolders.h"

namespace KorvaneMIMEEngineCommon {

// Wide names compared character by character, case aside ("Local", "LOCAL").
bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b);

// An entry named as an XML document: "…/message_00000.xml", "…/Contacts.xml",
// in any case, as tools that copy or zip an archive again may write it.
bool IsDocumentName(const std::wstring& name);

// The documents of items an archive holds: the names of their root and of
// their items, and where an archive keeps them ("Local/Address
// Book/Contacts.xml", "Local/Calendar/Calendar.xml"; an account's the same
// below its folder): the document's file name, or else the folder it lies in.
struct DocumentKind {
    const char* root;
    const char* item;
    const wchar_t* fileName;
    const wchar_t* folderName;  // null: none of its own
    int folderType;             // of its folder; 0 for documents that have no output
    int unconverted;            // an UnconvertedKind, for those
    const wchar_t* name;        // of the kind, for a report line: "a calendar document"
};

// Every kind of document an archive's folders of items hold.
const std::vector<DocumentKind>& DocumentKinds();

// The document's first element: its root, whatever its name.
pugi::xml_node DocumentElement(const pugi::xml_document& document);

// What told a document's kind.
enum class KindTold { kNothing, kByRoot, kByItems, kByFileName, kByFolder };

// What a document is, by what of it can be read: every root of a kind's
// name it has (as a rule one); else the kind of the items its root holds
// (a misspelt root); else the place it lies in. Empty when none tells.
std::vector<const DocumentKind*> KindsOf(const pugi::xml_document& document, const std::wstring& fileName,
                                         const std::wstring& folderName, KindTold& told);

// The kind a document's markup tells (its root, else the items under a
// misspelt root), never its name or place, and how many items it holds: as
// many as it declares when that is more. Null when its markup tells none.
const DocumentKind* KindByMarkup(const pugi::xml_document& document, uint64_t documentBytes, int64_t& items);

// How many items a document of the archive's items holds, as many as it
// declares when that is more, by its markup alone: the messages of a message
// document (root "emails"), else the items of the kind KindByMarkup tells.
// 0 for a document that holds and claims none, or is none of these.
int64_t ItemsOfDocument(const pugi::xml_document& document, uint64_t documentBytes);

// The items of a kind a document holds, as its folder would walk them, and
// the last of them.
int64_t CountItems(const pugi::xml_document& document, const DocumentKind& kind, pugi::xml_node& last);

// The count a document's root declares, when it can hold that many items.
int64_t DeclaredCount(const pugi::xml_document& document, const DocumentKind& kind, uint64_t documentBytes);

// The name the archive gives its message documents: "message_00000.xml".
// A file so named claims to be one, and is read as one when converted; any
// other file in a message folder is read first, to tell
// (OLMMessageFileScan).
bool IsMessageDocumentName(const std::wstring& name);

// Whether a document could not be read whole, so that what it holds cannot
// be told from it.
bool IsBroken(const OLMDocumentRead& state);

}  // namespace KorvaneMIMEEngineCommon
