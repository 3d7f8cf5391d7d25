/*
 * Names and sets up the Contacts and Calendar folders of an Entourage package, which store one
 * file per item without an extension and accept every file they find. Each new item's file name
 * comes from MakeEntourageItemFileName, seeded with the folder's current item count.
 */
#include "output/EntourageItemFolders.h"

#include <boost/filesystem.hpp>

#include "contacts-calendar/VCardWriter.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

const wchar_t kEntourageContactFileTemplate[] = L"OUTLOOKEXPORTEDADR00000000";
const wchar_t kEntourageCalendarFileTemplate[] = L"OUTLOOKEXPORTEDCAL00000000";

std::wstring MakeEntourageItemFileName(const std::string& directory, const wchar_t* fileTemplate, int64_t count) {
    // A negative count starts at 0. For example, count 3 with files for 3 and 4 present checks 3,
    // then 4, and takes 5. After kMaxUniqueNameCounter names that are all taken, the last
    // candidate is returned without a check.
    int64_t number = count < 0 ? 0 : count;
    std::wstring name = EncodeNumberAsLetters(fileTemplate, static_cast<int>(number));
    boost::system::error_code error;
    for (int tries = 0; tries < VelquistLimits::kMaxUniqueNameCounter; ++tries) {
        // symlink_status lets a link with a missing target still count as taken; a status error
        // counts as free.
        if (!fs::exists(fs::symlink_status(fs::path(directory) / WideToPathString(name), error))) break;
        name = EncodeNumberAsLetters(fileTemplate, static_cast<int>(++number));
    }
    return name;
}

MSEVCFAssetFolder::MSEVCFAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent)
    : VCFAssetFolder(storagePath, store, parent, VCardStyleEntourage, false, DefaultFolderFlagSet) {}

MSEVCFAssetFolder::~MSEVCFAssetFolder() {}

std::wstring MSEVCFAssetFolder::MapFileName(const boost::shared_ptr<IAsset>&) {
    return MakeEntourageItemFileName(GetStoragePath(), kEntourageContactFileTemplate, GetAssetCount());
}

bool MSEVCFAssetFolder::ShouldHandleThisFile(const std::string&) { return true; }

MSEICSAssetFolder::MSEICSAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent)
    : ICSAssetFolder(storagePath, store, parent, false, DefaultFolderFlagSet, false) {}

MSEICSAssetFolder::~MSEICSAssetFolder() {}

std::wstring MSEICSAssetFolder::MapFileName(const boost::shared_ptr<IAsset>&) {
    return MakeEntourageItemFileName(GetStoragePath(), kEntourageCalendarFileTemplate, GetAssetCount());
}

bool MSEICSAssetFolder::ShouldHandleThisFile(const fs::path&) { return true; }

}  // namespace KorvaneMIMEEngineCommon
