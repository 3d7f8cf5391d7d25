/*
 * Converts one path component to a wide string, decoding it as UTF-8 when the first conversion
 * throws.
 */
#include "mail/StoreFileNames.h"

#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

std::wstring PathComponentToWide(const std::string& component) {
  try {
    return StringToWString(component);
  } catch (const std::exception&) {
    return UTF8ToWide(component);
  }
}

}  // namespace KorvaneMIMEEngineCommon
