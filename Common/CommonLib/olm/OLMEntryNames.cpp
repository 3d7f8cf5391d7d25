#include "olm/OLMEntryNames.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/StringUtilities.h"
#include "olm/OLMArchiveEntry.h"
#include "olm/OLMArchiveLayout.h"

namespace KorvaneMIMEEngineCommon {

bool IsDirectoryName(const std::string& name) { return !name.empty() && name.back() == '/'; }

namespace {

// FNV-1a, fed one byte at a time: the hash of every folder of a name (each
// of its prefixes that ends in "/") comes on the way to the whole name's, so
// the folders of all names cost their length once, never a copy each.
const uint64_t kHashStart = 14695981039346656037ull;
uint64_t HashOn(uint64_t hash, unsigned char byte) { return (hash ^ byte) * 1099511628211ull; }

uint64_t HashOf(const std::string& text) {
    uint64_t hash = kHashStart;
    for (unsigned char byte : text) hash = HashOn(hash, byte);
    return hash;
}

// Calls folder(hash) for each folder of name: each prefix ending in "/"
// before its last character, and a directory entry's own name.
template <typename F>
void ForEachFolderHash(const std::string& name, F folder) {
    uint64_t hash = kHashStart;
    for (size_t i = 0; i < name.size(); ++i) {
        hash = HashOn(hash, static_cast<unsigned char>(name[i]));
        if (name[i] == '/') folder(hash);
    }
}

// One of the two names an entry is given, as the vote weighs it.
struct Candidate {
    std::string form;    // in the archive's form
    bool taken = false;  // another entry of the archive has it
    int fit = 0;         // how much of it the archive's layout explains
    int depth = 0;       // how many of its folders other entries lie in
};

// The names of the entries whose records agree, weighed against the
// candidates: which candidate is another entry's name, and how many
// entries lie in each folder a candidate names.
class FirmNames {
public:
    void Want(const Candidate& candidate) {
        if (!IsDirectoryName(candidate.form)) m_names.emplace(HashOf(candidate.form), false);
        ForEachFolderHash(candidate.form, [this](uint64_t hash) { m_folders.emplace(hash, 0); });
    }
    void Count(const std::string& form) {
        if (!m_names.empty()) {
            auto found = m_names.find(HashOf(form));
            if (found != m_names.end()) found->second = true;
        }
        ForEachFolderHash(form, [this](uint64_t hash) {
            auto found = m_folders.find(hash);
            if (found != m_folders.end()) ++found->second;
        });
    }
    void Weigh(Candidate& candidate) const {
        if (!IsDirectoryName(candidate.form)) {
            auto found = m_names.find(HashOf(candidate.form));
            candidate.taken = found != m_names.end() && found->second;
        }
        // Folders nest: the deepest one another entry lies in tells.
        int depth = 0;
        ForEachFolderHash(candidate.form, [&](uint64_t hash) {
            ++depth;
            auto found = m_folders.find(hash);
            if (found != m_folders.end() && found->second > 0) candidate.depth = depth;
        });
    }

private:
    std::unordered_map<uint64_t, bool> m_names;
    std::unordered_map<uint64_t, uint64_t> m_folders;
};

const wchar_t kPlaced[] = L"which places it with the archive's other entries";
const wchar_t kFits[] = L"which fits the archive's layout";

// Names and layout tell for certain; where the other entries lie only
// suggests (a name changed into a sibling folder's lies among entries too).
OLMNameChoice Choose(const OLMZipEntryInfo& entry, const Candidate& directory, const Candidate& header) {
    bool byHeader = false;
    bool uncertain = false;
    const wchar_t* why = kNamesAlikeWords;
    if (directory.taken != header.taken) {
        byHeader = directory.taken;
        why = kNameTakenWords;
    } else if (directory.fit != header.fit) {
        byHeader = header.fit > directory.fit;
        const bool deeper = byHeader ? header.depth > directory.depth : directory.depth > header.depth;
        uncertain = directory.depth != header.depth && !deeper;
        why = deeper ? kPlaced : kFits;
    } else if (directory.depth != header.depth) {
        byHeader = header.depth > directory.depth;
        uncertain = true;
        why = kPlaced;
    } else {
        uncertain = true;
    }
    const std::string& directoryName = DirectoryNameOf(entry);
    OLMNameChoice choice;
    choice.name = byHeader ? entry.headerName : directoryName;
    choice.otherName = byHeader ? directoryName : entry.headerName;
    choice.byHeader = byHeader;
    choice.why = why;
    choice.uncertain = uncertain;
    return choice;
}

}  // namespace

const wchar_t kNameTakenWords[] = L"as the other is another entry's name";
const wchar_t kNamesAlikeWords[] = L"as both fit the archive's layout alike";

std::wstring OLMNameChoice::What() const {
    return L"is named \"" + EntryNameForReport(otherName) + L"\" in its " +
           (byHeader ? L"central directory record" : L"local header") + L": it was read under the name its " +
           (byHeader ? L"local header" : L"central directory record") + L" gives, " + why;
}

void OLMNameChoice::Swap() {
    name.swap(otherName);
    byHeader = !byHeader;
}

const std::string& DirectoryNameOf(const OLMZipEntryInfo& entry) {
    return entry.storedName.empty() ? entry.name : entry.storedName;
}

std::string ArchiveFormOf(const std::string& storedName) {
    const std::wstring wide = UTF8ToWide(storedName);
    const std::wstring form = NormalizeArchiveEntryName(wide);
    return form == wide ? storedName : WideToUTF8(form);
}

std::vector<OLMNameChoice> VoteEntryNames(const std::vector<OLMZipEntryInfo>& entries) {
    std::vector<OLMNameChoice> choices;
    std::vector<std::pair<Candidate, Candidate>> candidates;
    FirmNames firm;
    for (const OLMZipEntryInfo& entry : entries) {
        if (entry.headerName.empty()) continue;
        candidates.emplace_back();
        candidates.back().first.form = ArchiveFormOf(DirectoryNameOf(entry));
        candidates.back().second.form = ArchiveFormOf(entry.headerName);
        firm.Want(candidates.back().first);
        firm.Want(candidates.back().second);
    }
    if (candidates.empty()) return choices;
    for (const OLMZipEntryInfo& entry : entries)
        if (entry.headerName.empty()) firm.Count(ArchiveFormOf(DirectoryNameOf(entry)));
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].headerName.empty()) continue;
        Candidate& directory = candidates[at].first;
        Candidate& header = candidates[at].second;
        ++at;
        for (Candidate* candidate : {&directory, &header}) {
            firm.Weigh(*candidate);
            candidate->fit = LayoutFit(UTF8ToWide(candidate->form));
        }
        choices.push_back(Choose(entries[i], directory, header));
        choices.back().entry = i;
    }
    return choices;
}

void AddOtherNames(OLMAttachmentEntryMap& names, const std::vector<std::pair<std::string, uint64_t>>& others) {
    // Each name with its file's entry, or 0 once two files claim it.
    std::unordered_map<std::string, uint64_t> claimed;
    for (const auto& other : others) {
        const auto found = claimed.emplace(other.first, other.second);
        if (!found.second && found.first->second != other.second) found.first->second = 0;
    }
    for (const auto& name : claimed)
        if (name.second != 0) names.emplace(name.first, name.second);
}

}  // namespace KorvaneMIMEEngineCommon
