#include "olm/OLMEntryNames.h"

#include "core/StringUtilities.h"
#include "olm/OLMArchiveLayout.h"

namespace KorvaneMIMEEngineCommon {

std::string ChooseEntryName(const OLMZipEntryInfo& info, std::wstring& what) {
    const std::string& directoryName = info.storedName.empty() ? info.name : info.storedName;
    const std::string& headerName = info.headerName;
    const int directoryFit = LayoutFit(UTF8ToWide(directoryName));
    const int headerFit = LayoutFit(UTF8ToWide(headerName));
    const wchar_t* why = L"as both fit the archive's layout alike";
    bool byHeader = false;
    if (info.headerNameSharedDepth != info.nameSharedDepth) {
        byHeader = info.headerNameSharedDepth > info.nameSharedDepth;
        why = L"which places it with the archive's other entries";
    } else if (headerFit != directoryFit) {
        byHeader = headerFit > directoryFit;
        why = L"which fits the archive's layout";
    }
    what = L"is named \"" + EntryNameForReport(byHeader ? directoryName : headerName) + L"\" in its " +
           (byHeader ? L"central directory record" : L"local header") + L": it was read under the name its " +
           (byHeader ? L"local header" : L"central directory record") + L" gives, " + why;
    return byHeader ? headerName : directoryName;
}

}  // namespace KorvaneMIMEEngineCommon
