/*
 * Joins an item summary's lines into one report line, and gives the four asset bases a
 * ConvertToXML that throws std::runtime_error, so only an asset that overrides it can answer.
 */
#include "assets/AssetBases.h"

#include <stdexcept>

namespace KorvaneMIMEEngineCommon {

std::wstring ItemOnOneLine(const std::wstring& summary) {
    std::wstring item = summary;
    while (item.compare(0, 2, L"\r\n") == 0) item.erase(0, 2);
    for (std::size_t at = item.find(L"\r\n"); at != std::wstring::npos; at = item.find(L"\r\n", at))
        item.replace(at, 2, L" | ");
    return item;
}

bool EmailAssetBase::ConvertToXML(std::ostream&) {
    throw std::runtime_error("EmailAssetBase::ConvertToXML : Not Implemented.");
}

bool ContactAssetBase::ConvertToXML(std::ostream&) {
    throw std::runtime_error("ContactAssetBase::ConvertToXML : Not Implemented.");
}

bool CalendarAssetBase::ConvertToXML(std::ostream&) {
    throw std::runtime_error("CalendarAssetBase::ConvertToXML : Not Implemented.");
}

bool TaskAssetBase::ConvertToXML(std::ostream&) { throw std::runtime_error("Implement in derived class."); }

}  // namespace KorvaneMIMEEngineCommon
