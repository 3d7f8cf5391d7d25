#include "olm/OLMEntryNaming.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "core/StringUtilities.h"
#include "olm/OLMArchiveEntry.h"
#include "olm/OLMDocumentKinds.h"

namespace KorvaneMIMEEngineCommon {

EntryNameKind KindOfEntryName(const std::string& storedName) {
    const std::wstring name = NormalizeArchiveEntryName(UTF8ToWide(storedName));
    if (!name.empty() && name.back() == L'/') return EntryNameKind::kFolder;
    std::vector<ArchivePathComponent> components;
    SplitArchivePath(name, components, false);
    if (components.empty()) return EntryNameKind::kOther;
    const std::wstring& file = components.back().name;
    if (components.size() >= 2 && components[components.size() - 2].name == kOLMAttachmentsDirectory)
        return EntryNameKind::kAttachmentFile;
    const bool inMessages = std::any_of(components.begin(), components.end() - 1, [](const ArchivePathComponent& c) {
        return EqualsIgnoringCase(c.name, kOLMMessagesDirectory);
    });
    if (inMessages && IsMessageDocumentName(file)) return EntryNameKind::kMessageDocument;
    return IsDocumentName(file) ? EntryNameKind::kDocument : EntryNameKind::kOther;
}

namespace {

// How many two-named entries of one tangle are weighed in every way their
// names can be given (2^12 ways at most). A larger tangle, such as a
// directory whose names all shifted by one record, keeps the vote's names.
const size_t kMostWeighed = 12;

// Entries whose names may be one another's, joined into tangles.
class Tangles {
public:
    explicit Tangles(size_t count) : m_parent(count) { std::iota(m_parent.begin(), m_parent.end(), size_t(0)); }
    size_t Find(size_t at) {
        while (m_parent[at] != at) at = m_parent[at] = m_parent[m_parent[at]];
        return at;
    }
    void Join(size_t a, size_t b) { m_parent[Find(a)] = Find(b); }

private:
    std::vector<size_t> m_parent;
};

// One entry of a tangle: its names (the vote's first), in the archive's form.
struct Member {
    size_t entry = 0;
    OLMNameChoice* choice = nullptr;  // null for an entry of one name
    std::string form[2];
    OLMNameEvidence evidence[2];
};

// One way of naming a tangle's entries, as it is weighed: first no entry
// under another's name, then what the entries' data tells, then the vote,
// then the central directory's names, which the vote takes where nothing
// tells.
struct Way {
    int collisions = 0;
    int evidence = 0;
    int voted = 0;
    int central = 0;
    bool BetterThan(const Way& other) const {
        if (collisions != other.collisions) return collisions < other.collisions;
        if (evidence != other.evidence) return evidence > other.evidence;
        if (voted != other.voted) return voted > other.voted;
        return central > other.central;
    }
};

const wchar_t kOtherEntryTells[] = L"as the data of the other entry of that name tells which is which";

// Why the data chose one name over the other: what it says for the one, or
// against the other, whichever says more.
std::wstring DataWords(const OLMNameEvidence& chosen, const OLMNameEvidence& other) {
    if (chosen.weight > 0 && chosen.weight >= -other.weight) return L"as " + chosen.words;
    if (other.weight < 0) return L"as " + other.words;
    return kOtherEntryTells;
}

class TangleWeigher {
public:
    TangleWeigher(std::vector<Member>& members, const OLMNameWitness& witness) : m_members(members) {
        for (size_t i = 0; i < members.size(); ++i) {
            if (!members[i].choice) continue;
            m_named.push_back(i);
            for (int o = 0; o < 2; ++o) {
                const OLMNameChoice& choice = *members[i].choice;
                members[i].evidence[o] = witness(members[i].entry, o == 0 ? choice.name : choice.otherName);
            }
        }
    }

    // Gives each two-named member the name of the best way, and says why.
    void Settle() {
        const size_t ways = size_t(1) << m_named.size();
        std::vector<Way> weighed(ways);
        size_t best = 0;
        for (size_t way = 0; way < ways; ++way) {
            weighed[way] = Weigh(way);
            if (weighed[way].BetterThan(weighed[best])) best = way;
        }
        for (size_t bit = 0; bit < m_named.size(); ++bit) {
            // The best way in which this member has its other name.
            const size_t flip = size_t(1) << bit;
            size_t other = best ^ flip;
            for (size_t way = 0; way < ways; ++way)
                if ((way & flip) != (best & flip) && weighed[way].BetterThan(weighed[other])) other = way;
            Explain(m_members[m_named[bit]], (best & flip) != 0, weighed[best], weighed[other]);
        }
    }

private:
    Way Weigh(size_t way) const {
        Way weighed;
        std::vector<const std::string*> forms;
        size_t bit = 0;
        for (const Member& member : m_members) {
            int option = 0;
            if (member.choice) {
                option = (way >> bit++) & 1;
                weighed.evidence += member.evidence[option].weight;
                weighed.voted += option == 0;
                weighed.central += (option == 0) != member.choice->byHeader;
            }
            if (!IsDirectoryName(member.form[option])) forms.push_back(&member.form[option]);
        }
        std::sort(forms.begin(), forms.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        for (size_t i = 1; i < forms.size(); ++i) weighed.collisions += *forms[i] == *forms[i - 1];
        return weighed;
    }

    void Explain(Member& member, bool swapped, const Way& best, const Way& other) const {
        OLMNameChoice& choice = *member.choice;
        if (swapped) choice.Swap();
        const int chosen = swapped ? 1 : 0;
        if (other.collisions > best.collisions) {
            choice.why = kNameTakenWords;
            choice.uncertain = false;
        } else if (other.evidence < best.evidence) {
            // The vote that told an entry alone in its doubt for certain
            // keeps its words where the data agrees with it.
            if (swapped || choice.uncertain || m_members.size() > 1)
                choice.why = DataWords(member.evidence[chosen], member.evidence[1 - chosen]);
            choice.uncertain = false;
        } else if (!swapped) {
            // Among entries that might hold one another's names, what tells
            // one name from the other for one entry tells nothing of which
            // of them the damage changed.
            choice.uncertain = choice.uncertain || m_members.size() > 1;
        } else {
            choice.why = kNamesAlikeWords;
            choice.uncertain = true;
        }
    }

    std::vector<Member>& m_members;
    std::vector<size_t> m_named;  // the members with two names
};

// Gives the entries of each tangle that holds an entry of two names the
// names that leave no two of them under one name, as far as can be, and
// that the entries' data tells are theirs.
void SettleTangles(const std::vector<OLMZipEntryInfo>& entries, std::vector<OLMNameChoice>& choices,
                   const OLMNameWitness& witness) {
    // Each entry's names in the archive's form; the second only where it
    // differs from the first.
    std::vector<std::string> forms[2];
    std::vector<OLMNameChoice*> choiceOf(entries.size(), nullptr);
    std::unordered_map<std::string, size_t> firstWithForm;
    Tangles tangles(entries.size());
    std::vector<bool> tangled(entries.size(), false);
    forms[0].resize(entries.size());
    forms[1].resize(entries.size());
    const auto link = [&](size_t entry, const std::string& form) {
        if (IsDirectoryName(form)) return;
        const auto found = firstWithForm.emplace(form, entry);
        if (!found.second) {
            tangles.Join(entry, found.first->second);
            tangled[entry] = tangled[found.first->second] = true;
        }
    };
    for (OLMNameChoice& choice : choices) {
        forms[0][choice.entry] = ArchiveFormOf(choice.name);
        forms[1][choice.entry] = ArchiveFormOf(choice.otherName);
        if (forms[0][choice.entry] == forms[1][choice.entry]) continue;
        choiceOf[choice.entry] = &choice;
        tangled[choice.entry] = true;
        link(choice.entry, forms[0][choice.entry]);
        link(choice.entry, forms[1][choice.entry]);
    }
    // The entries of one name join a tangle where it is one of the names
    // in doubt; entries that share one name only are settled apart.
    const std::unordered_map<std::string, size_t> named(std::move(firstWithForm));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (choiceOf[i] || entries[i].name.empty()) continue;
        if (forms[0][i].empty()) forms[0][i] = ArchiveFormOf(DirectoryNameOf(entries[i]));
        if (IsDirectoryName(forms[0][i])) continue;
        const auto found = named.find(forms[0][i]);
        if (found == named.end()) continue;
        tangles.Join(i, found->second);
        tangled[i] = true;
    }
    std::map<size_t, std::vector<Member>> byTangle;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!tangled[i]) continue;
        Member member;
        member.entry = i;
        member.choice = choiceOf[i];
        member.form[0] = forms[0][i];
        member.form[1] = choiceOf[i] ? forms[1][i] : forms[0][i];
        byTangle[tangles.Find(i)].push_back(std::move(member));
    }
    for (auto& tangle : byTangle) {
        const size_t named = std::count_if(tangle.second.begin(), tangle.second.end(),
                                           [](const Member& member) { return member.choice != nullptr; });
        if (named == 0 || named > kMostWeighed) continue;
        TangleWeigher(tangle.second, witness).Settle();
    }
}

// The names several entries are still read under, once every entry has its
// name, where any of them holds data: those of attachment files keep the
// one entry their data tells is the file (the last listed where nothing
// tells, as ZIP tools take it), the others are read each on its own.
std::vector<OLMSharedName> FindSharedNames(const std::vector<OLMZipEntryInfo>& entries,
                                           const std::vector<OLMNameChoice>& choices, const OLMNameWitness& witness) {
    std::vector<const std::string*> nameOf(entries.size(), nullptr);
    for (size_t i = 0; i < entries.size(); ++i) nameOf[i] = &DirectoryNameOf(entries[i]);
    for (const OLMNameChoice& choice : choices) nameOf[choice.entry] = &choice.name;
    std::unordered_map<std::string_view, size_t> first;
    std::map<size_t, std::vector<size_t>> groups;  // by their first entry
    for (size_t i = 0; i < entries.size(); ++i) {
        if (nameOf[i]->empty() || IsDirectoryName(*nameOf[i])) continue;
        const auto found = first.emplace(std::string_view(*nameOf[i]), i);
        if (found.second) continue;
        std::vector<size_t>& group = groups[found.first->second];
        if (group.empty()) group.push_back(found.first->second);
        group.push_back(i);
    }
    std::vector<OLMSharedName> shared;
    for (auto& group : groups) {
        if (std::all_of(group.second.begin(), group.second.end(), [&](size_t i) { return entries[i].size == 0; }))
            continue;
        OLMSharedName name;
        name.entries = std::move(group.second);
        const std::string& stored = *nameOf[name.entries.front()];
        name.name = stored;
        name.oneRead = KindOfEntryName(stored) == EntryNameKind::kAttachmentFile;
        if (name.oneRead) {
            std::vector<OLMNameEvidence> evidence;
            for (size_t entry : name.entries) evidence.push_back(witness(entry, stored));
            size_t kept = 0;
            for (size_t i = 1; i < evidence.size(); ++i)
                if (evidence[i].weight >= evidence[kept].weight) kept = i;
            name.kept = name.entries[kept];
            const bool told = std::all_of(evidence.begin(), evidence.end(), [&](const OLMNameEvidence& other) {
                return &other == &evidence[kept] || other.weight < evidence[kept].weight;
            });
            if (told)
                name.why =
                    evidence[kept].weight > 0 ? evidence[kept].words : L"the data of the others fits that name less";
        }
        shared.push_back(std::move(name));
    }
    return shared;
}

}  // namespace

OLMEntryNaming NameEntries(const std::vector<OLMZipEntryInfo>& entries, const OLMNameWitness& witness) {
    OLMEntryNaming naming;
    naming.choices = VoteEntryNames(entries);
    if (!naming.choices.empty()) SettleTangles(entries, naming.choices, witness);
    naming.shared = FindSharedNames(entries, naming.choices, witness);
    return naming;
}

}  // namespace KorvaneMIMEEngineCommon
