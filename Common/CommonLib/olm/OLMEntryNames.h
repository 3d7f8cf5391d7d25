#pragma once
// The names the archive's entries are read under. An entry whose two records
// (its central directory record and its local header) give it two names has
// one of them damaged; which one can only be told once every entry's name is
// known: names in an archive are unique, and the archive's layout explains
// the whole one. So the listing is done first, then the names are voted on
// once, over all entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "olm/OLMEmailMessage.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

// A folder's own entry: archives repeat some ("Accounts/"), and no data is
// read under such a name, so any number of entries may share one.
bool IsDirectoryName(const std::string& name);

// The name an entry whose records disagree is read under.
struct OLMNameChoice {
    size_t entry = 0;       // its index in the listing
    std::string name;       // the name chosen, as stored
    std::string otherName;  // the name not chosen, by which a message may still name it
    bool byHeader = false;  // the name chosen is the one its local header gives
    // What decided, in the report's words: "which fits the archive's layout".
    std::wstring why;
    // Neither record could be told damaged (both names whole, neither
    // another entry's, both explained alike), or only by where the other
    // entries lie: the report says so in a warning.
    bool uncertain = false;

    // The report's words after the entry's name: "is named "…" in its local
    // header: it was read under the name its central directory record
    // gives, which fits the archive's layout".
    std::wstring What() const;
    // Takes the other name instead.
    void Swap();
};

// What decided between an entry's two names, in the report's words.
extern const wchar_t kNameTakenWords[];   // "as the other is another entry's name"
extern const wchar_t kNamesAlikeWords[];  // "as both fit the archive's layout alike"

// The whole name of a listed entry as its central directory record gives it.
const std::string& DirectoryNameOf(const OLMZipEntryInfo& entry);

// The choices for the entries whose two records disagree on their name, in
// listing order; none for the others, which keep their one name. The cost
// is linear in the length of all names.
std::vector<OLMNameChoice> VoteEntryNames(const std::vector<OLMZipEntryInfo>& entries);

// A name in the archive's own form (composed, from the archive's top, "/"
// separated; see NormalizeArchiveEntryName), as UTF-8: the form in which two
// names are one name.
std::string ArchiveFormOf(const std::string& storedName);

// Gives attachment files the other names a message may still name one by
// (its name in the archive's form, the name its other record gives), once
// every file holds its own name in names: each goes to its file only when
// no file holds it as its own and no other file claims it too. A name
// another entry holds is never taken.
void AddOtherNames(OLMAttachmentEntryMap& names, const std::vector<std::pair<std::string, uint64_t>>& others);

}  // namespace KorvaneMIMEEngineCommon
