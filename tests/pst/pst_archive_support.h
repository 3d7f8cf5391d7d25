#pragma once
// Archives converted into PST messages: the archive reader's test helpers
// (generator archives, opening, walking folders) and the items of a kind
// converted through their assets into messages of a seeded back end.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/IAsset.h"
#include "assets/IAssetFolder.h"
#include "pst_message_support.h"

namespace velquist_test {

// An archive made by tools/make_test_olm.py from a JSON description, in a
// scratch folder removed with the object.
class generated_archive {
public:
    explicit generated_archive(const std::string& json);
    const std::string& path() const { return m_path; }

private:
    boost::shared_ptr<void> m_scratch;
    std::string m_path;
};

// Every folder of the given FolderType below folder, depth first.
std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>> FoldersOfType(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder, int folderType);

// One converted item: the asset and the saved message it filled.
struct converted_item {
    boost::shared_ptr<KorvaneMIMEEngineCommon::IAsset> asset;
    std::uint32_t message_id;
    bool converted;
};

// Each contact (folder type 2) or calendar event (folder type 1) of the
// archive at path, converted by its asset's ConvertToPST into a new message
// of the store's folder and saved.
std::vector<converted_item> ConvertArchiveItems(const std::string& path, int folderType, message_store& store);

}  // namespace velquist_test
