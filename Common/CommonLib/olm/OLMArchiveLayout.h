#pragma once
// The layout of an archive's folders: what its top holds ("Local/",
// "Accounts/", "Categories.xml"), how much of an entry name the layout
// explains, and where in a ZIP file the layout lies when the archive was
// unpacked and compressed again, with what lies beside it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetStore.h"
#include "assets/ICancelable.h"
#include "olm/OLMArchiveEntry.h"

namespace KorvaneMIMEEngineCommon {

// How many names a note lists before it only counts the rest.
constexpr size_t kShownNames = 5;

// "\"a\", \"b\" and 3 more": the names shown, each quoted, and how many of
// count are not.
std::wstring QuotedNames(const std::vector<std::wstring>& shown, size_t count);

// An entry's stored name for a report line.
std::wstring EntryNameForReport(const std::string& name);

// What belongs to a layout in its folder; anything else there is looked
// through for further layouts.
bool IsLayoutDirectory(const std::wstring& name);
bool IsLayoutFile(const std::wstring& name);
// The root element of what a layout file is for: the archive's categories.
constexpr char kCategoriesRoot[] = "categories";

// What the top of an archive holds: its local folders, its accounts or its
// list of categories.
bool HasArchiveLayout(const OLMArchiveEntry& directory);

// An empty file named as a folder beside it is that folder's own entry,
// written without its closing "/": the folder says all there is of it.
bool IsFolderEntry(const OLMArchiveEntry& directory,
                   const std::pair<const std::wstring, boost::shared_ptr<OLMArchiveEntry>>& file);

// How much of an entry name an archive's layout explains, each part only
// where the layout puts it: its top folders, its folder of mail folders and
// their folders of attachment files, message documents in mail folders, the
// folders and documents of the other items, text that decodes. A name that
// the store would read as an item scores above one it would not.
int LayoutFit(const std::wstring& name);

// A directory of the entry tree met while the archive's layout is looked for.
struct SearchedDirectory {
    static constexpr size_t kNoParent = static_cast<size_t>(-1);
    boost::shared_ptr<OLMArchiveEntry> node;
    size_t parent = kNoParent;  // index of the directory holding it; none for the top
    int depth = 0;
    bool layout = false;         // it holds Local/, Accounts/ or Categories.xml
    bool leadsToLayout = false;  // it is, or holds, a layout
};

// Breadth first, so that a directory comes after the one holding it and the
// shallowest layout first; never into a layout's own folders, so the walk
// costs the directories outside the layouts, once each. False when the
// archive holds no layout, or the walk was cancelled.
bool SearchLayouts(const boost::shared_ptr<OLMArchiveEntry>& root, const boost::shared_ptr<ICancelable>& cancel,
                   std::vector<SearchedDirectory>& directories);

// A searched directory's "/"-separated path from the archive's top.
std::wstring EntryPathOf(const std::vector<SearchedDirectory>& directories, size_t index);

// The path of a directory, or of a file in it, as a report line names it.
std::wstring ShownEntryPath(const std::vector<SearchedDirectory>& directories, size_t index, const std::wstring* file);

// What a file that no folder reads holds, as far as its data tells.
struct UnreadFile {
    // Of a layout file's name: it holds what that name is for (a
    // "Categories.xml" of categories).
    bool layoutContent = false;
    // Above 0: it is a document of the archive's items (contacts, a
    // calendar, a message), and this many of them are lost with it.
    int64_t itemsLost = 0;
};
typedef std::function<UnreadFile(const OLMArchiveEntry& file, bool layoutName)> UnreadFileReader;

// The files and folders that belong to no layout: each named once, where it
// leaves the way to a layout (a folder with all it holds). A layout file's
// name exempts only a file that holds what that name is for; a document of
// the archive's items among them, or anywhere in such a folder, is named
// apart, as what it holds is lost.
struct StrayEntries {
    size_t count = 0;
    size_t outsideRead = 0;           // of them, those outside the folder read as the top
    std::vector<std::wstring> shown;  // the first few, as the report names them
    // The documents of the archive's items, by their stored names, and the
    // items lost with them.
    std::vector<std::string> documents;
    int64_t itemsLost = 0;
    size_t documentsOutsideRead = 0;  // of them, those beside the folder read as the top
};

// Those of the searched directories, the one at index read being read as
// the archive's top; read tells what a file holds. The layouts of other
// archives beside it are not looked into.
StrayEntries FindStrayEntries(const std::vector<SearchedDirectory>& directories, size_t read,
                              const UnreadFileReader& readFile);

// The note naming them, for the archive of that name.
StoreOpeningNote StrayEntriesNote(const std::wstring& archive, const StrayEntries& strays);
// The note naming the documents among them, whose items are lost.
StoreOpeningNote StrayDocumentsNote(const std::wstring& archive, const StrayEntries& strays);

}  // namespace KorvaneMIMEEngineCommon
