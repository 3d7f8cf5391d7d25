#include "ArchiveSelection.h"

#include <cstdio>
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

void CollectBelow(const boost::shared_ptr<IAssetFolder>& folder, std::vector<boost::shared_ptr<IAssetFolder>>& out) {
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders()) {
        if (!child) continue;
        out.push_back(child);
        CollectBelow(child, out);
    }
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
        if (result == StoreOpenResultCancelled || presenter->IsCancelled()) {
            opened.cancelled = true;
            return opened;
        }
        if (result != StoreOpenResultOpened) {
            std::fprintf(stderr, "velquist: cannot read %s as an Outlook for Mac archive\n", ForTerminal(path).c_str());
            ++opened.failed;
            continue;
        }
        const std::wstring nothing = NothingToConvertText(*store);
        if (!nothing.empty()) {
            std::fprintf(stderr, "velquist: %s\n", ForTerminal(nothing).c_str());
            ++opened.failed;
        }
        opened.stores.push_back(store);
    }
    return opened;
}

std::vector<boost::shared_ptr<IAssetFolder>> FoldersToConvert(
    const std::vector<boost::shared_ptr<IAssetStore>>& stores) {
    std::vector<boost::shared_ptr<IAssetFolder>> selected;
    for (const boost::shared_ptr<IAssetStore>& store : stores) {
        std::vector<boost::shared_ptr<IAssetFolder>> folders = AllFolders(store);
        if (folders.empty() && store->GetRootFolder()) folders.push_back(store->GetRootFolder());
        selected.insert(selected.end(), folders.begin(), folders.end());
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
    if (normal.empty() || normal[0] != L'/') normal.insert(normal.begin(), L'/');
    if (normal[normal.size() - 1] != L'/') normal += L'/';
    return normal;
}

std::vector<boost::shared_ptr<IAssetFolder>> SelectFolders(const std::vector<boost::shared_ptr<IAssetStore>>& stores,
                                                           const std::vector<std::string>& paths,
                                                           std::vector<std::string>& unmatched) {
    std::set<std::wstring> wanted;
    for (const std::string& p : paths) wanted.insert(NormalizeFolderPath(PathComponentToWide(p)));
    std::set<std::wstring> found;
    std::vector<boost::shared_ptr<IAssetFolder>> selected;
    for (const boost::shared_ptr<IAssetStore>& store : stores) {
        // Tree order: a matched folder's subfolders follow it directly.
        std::vector<boost::shared_ptr<IAssetFolder>> folders = AllFolders(store);
        std::set<boost::shared_ptr<IAssetFolder>> taken;
        for (const boost::shared_ptr<IAssetFolder>& folder : folders) {
            const std::wstring path = folder->GetPath();
            if (!wanted.count(path)) continue;
            found.insert(path);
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
        default: return "folder";
    }
}

}  // namespace velquist_cli
