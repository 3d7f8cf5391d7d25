/*
 * Opens each named archive as a store and then chooses the folders to export: every folder of each
 * store, or only the named paths with their subtrees. Unreadable archives are recorded together
 * with the number of stores opened before them. WithEveryArchive then adds the root of each store
 * that holds nothing to convert and is not yet in the selection. It also recounts each unreadable
 * archive's position against the stores in selection order. Folder walks go depth first through
 * CollectBelow, so parents come before children, and OpenArchives' result feeds the other
 * functions.
 */
#include "ArchiveSelection.h"

#include <cstdio>
#include <map>
#include <set>

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include "ConsoleProgress.h"
#include "assets/AssetKinds.h"
#include "core/StringUtilities.h"
#include "olm/OLMArchiveStore.h"

using namespace KorvaneMIMEEngineCommon;

namespace velquist_cli {

namespace {

// Pre-order walk: each child is pushed before its own subfolders, so a parent always precedes its
// descendants. A null child is skipped along with its subtree, and the starting folder itself is
// never added.
void CollectBelow(const boost::shared_ptr<IAssetFolder>& folder, std::vector<boost::shared_ptr<IAssetFolder>>& out) {
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders()) {
        if (!child) continue;
        out.push_back(child);
        CollectBelow(child, out);
    }
}

// Why the archive reader could not open the store's file, in its words. An
// opening that failed without saying why threw, and its line said what.
std::wstring UnreadableReason(const IAssetStore& store) {
    const std::wstring reason = store.GetUnreadableReason();
    // An empty reason falls back to a fixed phrase, so neither the stderr line nor the stored
    // reason is blank.
    return reason.empty() ? L"reading it failed" : reason;
}

}  // namespace

OpenedArchives OpenArchives(const std::vector<std::string>& paths,
                            boost::shared_ptr<ICancelableProgressPresenter> presenter) {
    OpenedArchives opened;
    for (const std::string& path : paths) {
        const std::wstring name = PathComponentToWide(boost::filesystem::path(path).filename().string());
        boost::shared_ptr<OLMArchiveStore> store = boost::make_shared<OLMArchiveStore>(path, name, std::string());
        const int result =
            store->Open(presenter, presenter, boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear,
                        boost::shared_ptr<void>(), boost::shared_ptr<void>());
        // Cancellation returns at once, even after a successful open, so later paths are never
        // opened. Checking the presenter as well catches a Ctrl-C that Open reported as some other
        // result.
        if (result == StoreOpenResultCancelled || presenter->IsCancelled()) {
            opened.cancelled = true;
            return opened;
        }
        if (result != StoreOpenResultOpened) {
            const std::wstring reason = UnreadableReason(*store);
            std::fprintf(stderr, "velquist: cannot read %s as an Outlook for Mac archive: %s\n",
                         ForTerminal(path).c_str(), ForTerminal(reason).c_str());
            ++opened.failed;
            // The position is the count of stores opened so far: a third path that fails after two
            // good ones gets 2. WithEveryArchive remaps it later.
            opened.unreadable.push_back(UnreadableArchive{path, reason, opened.stores.size(), std::wstring()});
            continue;
        }
        // An archive with nothing to convert counts as failed but still joins the stores, so the
        // export can say why.
        const std::wstring nothing = NothingToConvertText(*store);
        if (!nothing.empty()) {
            std::fprintf(stderr, "velquist: %s\n", ForTerminal(nothing).c_str());
            ++opened.failed;
        }
        opened.stores.push_back(store);
    }
    return opened;
}

bool AnyToConvert(const OpenedArchives& opened) {
    for (const boost::shared_ptr<IAssetStore>& store : opened.stores)
        if (NothingToConvertText(*store).empty()) return true;
    return false;
}

std::vector<boost::shared_ptr<IAssetFolder>> FoldersToConvert(
    const std::vector<boost::shared_ptr<IAssetStore>>& stores) {
    std::vector<boost::shared_ptr<IAssetFolder>> selected;
    for (const boost::shared_ptr<IAssetStore>& store : stores) {
        std::vector<boost::shared_ptr<IAssetFolder>> folders = AllFolders(store);
        // AllFolders leaves out the root, so a store with no subfolders would otherwise drop out
        // of the selection entirely.
        if (folders.empty() && store->GetRootFolder()) folders.push_back(store->GetRootFolder());
        selected.insert(selected.end(), folders.begin(), folders.end());
    }
    return selected;
}

std::vector<boost::shared_ptr<IAssetFolder>> WithEveryArchive(const OpenedArchives& opened,
                                                              std::vector<boost::shared_ptr<IAssetFolder>> selected,
                                                              std::vector<UnreadableArchive>& unreadable) {
    std::set<boost::shared_ptr<IAssetStore>> present;
    for (const boost::shared_ptr<IAssetFolder>& folder : selected)
        if (folder) present.insert(folder->GetStore());
    for (const boost::shared_ptr<IAssetStore>& store : opened.stores) {
        // Skips stores already present, stores that do hold something to convert (so a store the
        // named folders left out stays out), and stores without a root.
        if (present.count(store) || NothingToConvertText(*store).empty() || !store->GetRootFolder()) continue;
        selected.push_back(store->GetRootFolder());
        present.insert(store);
    }
    // The export takes the stores in the order the selection first names
    // them; an unreadable archive comes after those given before it.
    std::map<boost::shared_ptr<IAssetStore>, std::size_t> given;
    // Maps each store to its index in opening order.
    for (std::size_t i = 0; i < opened.stores.size(); ++i) given[opened.stores[i]] = i;
    std::vector<std::size_t> order;
    std::set<boost::shared_ptr<IAssetStore>> seen;
    for (const boost::shared_ptr<IAssetFolder>& folder : selected) {
        // Only the first folder of each store counts. A store missing from the opened list gets
        // stores.size(), which is greater than any real index.
        if (!folder || !seen.insert(folder->GetStore()).second) continue;
        auto at = given.find(folder->GetStore());
        order.push_back(at == given.end() ? opened.stores.size() : at->second);
    }
    unreadable = opened.unreadable;
    for (UnreadableArchive& archive : unreadable) {
        std::size_t before = 0;
        // Example: stores A=0, B=1, C=2, and unreadable X with position 2. If the selection names
        // C, then A, order is {2,0}; only 0 is below 2, so X's position becomes 1.
        for (std::size_t index : order) before += index < archive.position;
        archive.position = before;
    }
    return selected;
}

std::vector<boost::shared_ptr<IAssetFolder>> AllFolders(const boost::shared_ptr<IAssetStore>& store) {
    std::vector<boost::shared_ptr<IAssetFolder>> folders;
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    if (root) CollectBelow(root, folders);
    return folders;
}

std::wstring NormalizeFolderPath(const std::wstring& path) {
    std::wstring normal = path;
    // An empty path becomes "/", and the next check then adds nothing, so indexing the last
    // character is never done on an empty string.
    if (normal.empty() || normal[0] != L'/') normal.insert(normal.begin(), L'/');
    if (normal[normal.size() - 1] != L'/') normal += L'/';
    return normal;
}

std::vector<boost::shared_ptr<IAssetFolder>> SelectFolders(const std::vector<boost::shared_ptr<IAssetStore>>& stores,
                                                           const std::vector<std::string>& paths,
                                                           std::vector<std::string>& unmatched) {
    std::set<std::wstring> wanted;
    // For example, "Inbox", "/Inbox" and "/Inbox/" all become "/Inbox/".
    for (const std::string& p : paths) wanted.insert(NormalizeFolderPath(PathComponentToWide(p)));
    std::set<std::wstring> found;
    std::vector<boost::shared_ptr<IAssetFolder>> selected;
    for (const boost::shared_ptr<IAssetStore>& store : stores) {
        // Tree order: a matched folder's subfolders follow it directly.
        std::vector<boost::shared_ptr<IAssetFolder>> folders = AllFolders(store);
        std::set<boost::shared_ptr<IAssetFolder>> taken;
        for (const boost::shared_ptr<IAssetFolder>& folder : folders) {
            const std::wstring path = folder->GetPath();
            // The match compares exact strings against GetPath, so a path differing only in case
            // does not match.
            if (!wanted.count(path)) continue;
            found.insert(path);
            // A folder already taken inside an earlier match's subtree still counts as found but
            // is not added again: naming both "/A/" and "/A/B/" yields A then B once each. The
            // taken set is per store.
            if (taken.count(folder)) continue;
            std::vector<boost::shared_ptr<IAssetFolder>> subtree{folder};
            CollectBelow(folder, subtree);
            for (const boost::shared_ptr<IAssetFolder>& f : subtree)
                if (taken.insert(f).second) selected.push_back(f);
        }
    }
    for (const std::string& p : paths)
        if (!found.count(NormalizeFolderPath(PathComponentToWide(p)))) unmatched.push_back(p);
    return selected;
}

const char* FolderKindName(int folderType) {
    switch (folderType) {
        case FolderTypeCalendar: return "calendar";
        case FolderTypeContacts: return "contacts";
        case FolderTypeOther: return "other";
        case FolderTypeMail: return "mail";
        case FolderTypeNotes: return "notes";
        case FolderTypeTasks: return "tasks";
        case FolderTypeGroup: return "group";
        case FolderTypeStoreRoot: return "archive";
        // Any unlisted type falls back to "folder".
        default: return "folder";
    }
}

}  // namespace velquist_cli
