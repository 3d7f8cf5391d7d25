#pragma once
// The Contacts and Calendar folders of an Entourage archive package: one
// file per contact or event, without extension, named from a fixed template
// whose tail carries the item number as letters.
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "contacts-calendar/ICSAssetFolder.h"
#include "contacts-calendar/VCFAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

extern const wchar_t kEntourageContactFileTemplate[];   // "OUTLOOKEXPORTEDADR00000000"
extern const wchar_t kEntourageCalendarFileTemplate[];  // "OUTLOOKEXPORTEDCAL00000000"

// The template numbered with count (the folder's item count), or with the
// next number whose file does not exist yet in directory: a package whose
// numbering has a gap (an item file removed by hand) must not get two items
// in one file.
std::wstring MakeEntourageItemFileName(const std::string& directory, const wchar_t* fileTemplate, int64_t count);

class MSEVCFAssetFolder : public VCFAssetFolder {
public:
    // A default folder in Entourage vCard style, one file per contact.
    // Holds the store and the parent weakly.
    MSEVCFAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                      const boost::weak_ptr<IAssetFolderMutable>& parent);
    ~MSEVCFAssetFolder() override;

    std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset) override;
    // Every entry counts as an item: the package's files have no extension.
    bool ShouldHandleThisFile(const std::string& path) override;
};

class MSEICSAssetFolder : public ICSAssetFolder {
public:
    // A default calendar-event folder, one calendar file per event. Holds the
    // store and the parent weakly.
    MSEICSAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                      const boost::weak_ptr<IAssetFolderMutable>& parent);
    ~MSEICSAssetFolder() override;

    std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset) override;
    bool ShouldHandleThisFile(const boost::filesystem::path& path) override;
};

}  // namespace KorvaneMIMEEngineCommon
