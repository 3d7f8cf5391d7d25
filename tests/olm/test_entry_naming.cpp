// The names an archive's entries are read under, settled over all entries
// once the listing is done: no two entries under one name where another way
// of naming them exists, the entries' data (here a table standing for it)
// deciding between names exchanged between records, a warning wherever
// nothing does, and the one file kept of several stored under one name.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "olm/OLMEntryNaming.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

const std::string kFolder = "Local/com.microsoft.__Messages/Inbox/";
const std::string kFiles = kFolder + "com.microsoft.__Attachments/";

// An entry as listed: the name its central directory record gives, the one
// its local header gives when they differ, and its size.
OLMZipEntryInfo Entry(const std::string& central, const std::string& local = std::string(), uint64_t size = 10) {
    OLMZipEntryInfo entry;
    entry.name = central;
    entry.headerName = local;
    entry.size = size;
    return entry;
}

// What the data of each entry tells of a name: (entry, name) -> weight.
typedef std::map<std::pair<size_t, std::string>, int> Told;

struct Named {
    std::vector<std::string> names;   // what each entry is read under; "-" when set aside
    std::vector<bool> warned;         // per entry of two names, in listing order
    std::vector<std::string> shared;  // "<name>: <entries read>"
    int asked = 0;                    // how often the data was asked
};

Named NameAll(const std::vector<OLMZipEntryInfo>& entries, const Told& told) {
    Named named;
    const OLMEntryNaming naming = NameEntries(entries, [&](size_t entry, const std::string& name) {
        ++named.asked;
        const auto found = told.find(std::make_pair(entry, name));
        return OLMNameEvidence{found == told.end() ? 0 : found->second, L"its data tells"};
    });
    for (const OLMZipEntryInfo& entry : entries) named.names.push_back(entry.name);
    for (const OLMNameChoice& choice : naming.choices) {
        named.names[choice.entry] = choice.name;
        named.warned.push_back(choice.uncertain);
    }
    for (const OLMSharedName& shared : naming.shared) {
        std::string read;
        for (size_t entry : shared.entries) {
            if (shared.oneRead && entry != shared.kept) {
                named.names[entry] = "-";
                continue;
            }
            read += (read.empty() ? "" : ",") + std::to_string(entry);
        }
        named.shared.push_back(shared.name + ": " + read);
    }
    return named;
}

}  // namespace

TEST(EntryNaming, NoTwoEntriesShareANameTheDataCanTellApart) {
    const std::string a = kFiles + "m0@example.com_0000", b = kFiles + "m0@example.com_0001",
                      c = kFiles + "m0@example.com_0002", message = kFolder + "message_00000.xml";
    const struct {
        const char* name;
        std::vector<OLMZipEntryInfo> entries;
        Told told;
        std::vector<std::string> names;
        std::vector<bool> warned;
        std::vector<std::string> shared;
    } cases[] = {
        {"names exchanged between the central records, the data telling",
         {Entry(b, a), Entry(a, b)},
         {{{0, a}, 2}, {{1, b}, 2}},
         {a, b},
         {false, false},
         {}},
        {"names exchanged, the data telling against the wrong ones only",
         {Entry(message, a), Entry(a, message)},
         {{{0, message}, -2}, {{1, a}, -2}},
         {a, message},
         {false, false},
         {}},
        // The central directory's names, said in warnings.
        {"names exchanged, nothing telling", {Entry(b, a), Entry(a, b)}, {}, {b, a}, {true, true}, {}},
        {"three names rotated among three entries",
         {Entry(b, a), Entry(c, b), Entry(a, c)},
         {{{0, a}, 2}, {{1, b}, 2}, {{2, c}, 2}},
         {a, b, c},
         {false, false, false},
         {}},
        // Another entry's name loses, whatever the data says of it.
        {"a name another entry holds", {Entry(a), Entry(a, b)}, {{{1, a}, 2}}, {a, b}, {false}, {}},
        {"two attachment files stored under one name, the data telling",
         {Entry(a), Entry(a)},
         {{{0, a}, 2}, {{1, a}, -1}},
         {a, "-"},
         {},
         {a + ": 0"}},
        {"two attachment files stored under one name, nothing telling",
         {Entry(a), Entry(a)},
         {},
         {"-", a},
         {},
         {a + ": 1"}},
        {"an empty attachment file and a full one stored under one name",
         {Entry(a), Entry(a, "", 0)},
         {{{0, a}, 2}, {{1, a}, -1}},
         {a, "-"},
         {},
         {a + ": 0"}},
        {"two message documents stored under one name",
         {Entry(message), Entry(message)},
         {},
         {message, message},
         {},
         {message + ": 0,1"}},
        {"folders and empty files repeated",
         {Entry("Accounts/", "", 0), Entry("Accounts/", "", 0), Entry(a, "", 0), Entry(a, "", 0)},
         {},
         {"Accounts/", "Accounts/", a, a},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Named named = NameAll(c.entries, c.told);
        EXPECT_EQ(c.names, named.names);
        EXPECT_EQ(c.warned, named.warned);
        EXPECT_EQ(c.shared, named.shared);
    }
}

// A directory whose every record names the next entry ties all entries in
// one tangle: it keeps the vote's names without weighing the ways of naming
// them, which would be 2^60, and the names left shared are still settled.
TEST(EntryNaming, ALargeTangleKeepsTheVotesNames) {
    std::vector<OLMZipEntryInfo> entries;
    const size_t count = 60;
    for (size_t i = 0; i < count; ++i)
        entries.push_back(
            Entry(kFolder + "f" + std::to_string(i + 1) + ".txt", kFolder + "f" + std::to_string(i) + ".txt"));
    const Named named = NameAll(entries, {});
    EXPECT_EQ(0, named.asked);
    EXPECT_EQ(count, named.warned.size());
}
