#pragma once
// Opening the archives named on the command line and choosing their folders.
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetFolder.h"
#include "assets/IAssetStore.h"
#include "assets/IProgressPresenter.h"
#include "output/ExportJob.h"

namespace velquist_cli {

struct OpenedArchives {
    std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>> stores;
    int failed = 0;  // archives that could not be read at all, or hold nothing to convert
    // The archives that could not be opened, each with its position among
    // the stores (how many of them were given before it).
    std::vector<KorvaneMIMEEngineCommon::UnreadableArchive> unreadable;
    bool cancelled = false;  // Ctrl-C while an archive was being read
};

// Opens each archive as an archive store; an archive that cannot be read is
// reported on standard error and left out of the stores, but kept with its
// reason among the unreadable ones. An archive that holds no folders
// is reported there too and counted as failed, but kept: the export says
// why it is not converted, and makes no folder for it.
OpenedArchives OpenArchives(const std::vector<std::string>& paths,
                            boost::shared_ptr<KorvaneMIMEEngineCommon::ICancelableProgressPresenter> presenter);

// Whether any archive opened holds something to convert.
bool AnyToConvert(const OpenedArchives& opened);

// The folders to convert when none were named: every folder of each store,
// or, for a store without any, its root, so that the report still names the
// store and what opening found.
std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>> FoldersToConvert(
    const std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>>& stores);

// The folders of the export: selected (the folders chosen, or, when none
// were, FoldersToConvert), then the root of each store that holds nothing to
// convert and has no folder there yet, so that the export says so. The
// unreadable archives get their positions among the stores of the result.
std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>> WithEveryArchive(
    const OpenedArchives& opened, std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>> selected,
    std::vector<KorvaneMIMEEngineCommon::UnreadableArchive>& unreadable);

// Every folder below the store's root, parents before children, in the
// folders' own order.
std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>> AllFolders(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>& store);

// A folder path as the user may write it ("Inbox", "/Inbox", "/Inbox/") in
// the form folders answer ("/Inbox/").
std::wstring NormalizeFolderPath(const std::wstring& path);

// The folders whose path is one of paths, with all their subfolders, in tree
// order and each once. unmatched receives the paths no folder had.
std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>> SelectFolders(
    const std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>>& stores,
    const std::vector<std::string>& paths, std::vector<std::string>& unmatched);

// "mail", "contacts", ... for a folder type.
const char* FolderKindName(int folderType);

}  // namespace velquist_cli
