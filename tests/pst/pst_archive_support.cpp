/*
 * Builds generator archives in scratch folders, finds the folders of one type by walking the
 * folder tree, and converts each asset below those folders into a new message of a message_store.
 * ConvertArchiveItems opens the archive with OpenStore and gathers the matching folders with
 * FoldersOfType. It walks each folder with Walk and records every asset with the id of the message
 * it was given and whether its conversion reported success.
 */
#include "pst_archive_support.h"

#include "olm/OLMArchiveStore.h"

// The archive reader's helpers, built into the PST test programs as they
// are into the reader's own.
#include "olm/olm_test_support.cpp"

namespace velquist_test {

using namespace KorvaneMIMEEngineCommon;

generated_archive::generated_archive(const std::string& json) {
    boost::shared_ptr<ScratchFolder> scratch(new ScratchFolder);
    // MakeArchive writes into the scratch folder, so the folder must exist first. Holding it in
    // m_scratch ties its lifetime to this object, and the void pointer still destroys a
    // ScratchFolder.
    m_path = MakeArchive(*scratch, "archive", json);
    m_scratch = scratch;
}

std::vector<boost::shared_ptr<IAssetFolder>> FoldersOfType(const boost::shared_ptr<IAssetFolder>& folder,
                                                           int folderType) {
    std::vector<boost::shared_ptr<IAssetFolder>> found;
    if (!folder) return found;
    // The folder counts before its children, so results come parent first and then each subtree in
    // GetSubFolders order.
    if (folder->GetFolderType() == folderType) found.push_back(folder);
    for (const auto& child : folder->GetSubFolders()) {
        const auto below = FoldersOfType(child, folderType);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

std::vector<converted_item> ConvertArchiveItems(const std::string& path, int folderType, message_store& store) {
    std::vector<converted_item> items;
    int opened = -1;
    auto archive = OpenStore(path, opened);
    // Any nonzero result from OpenStore gives an empty list rather than a failure.
    if (opened != 0) return items;
    for (const auto& folder : FoldersOfType(archive->GetRootFolder(), folderType)) {
        for (const auto& result : Walk(folder)) {
            boost::shared_ptr<IAsset> asset = result->GetAsset();
            if (!asset) continue;
            pstcore::message_ptr message = store.new_message();
            // An asset that is neither a contact nor an event still gets a message and an entry,
            // with converted left false.
            bool converted = false;
            if (auto contact = boost::dynamic_pointer_cast<IContactAsset>(asset))
                converted = contact->ConvertToPST(&store.context, message);
            if (auto event = boost::dynamic_pointer_cast<ICalendarEventAsset>(asset)) {
                converted = event->ConvertToPST(&store.context, message);
                message->save();  // the appointment converter leaves saving to its caller
            }
            items.push_back(converted_item{asset, message->get_id(), converted});
        }
    }
    return items;
}

}  // namespace velquist_test
