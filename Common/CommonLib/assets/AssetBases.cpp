#include "assets/AssetBases.h"

#include <stdexcept>

namespace KorvaneMIMEEngineCommon {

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
