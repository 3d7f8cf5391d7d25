#include "mail/StoreFileNames.h"

#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

std::wstring FitNameBeforeSuffix(const std::wstring& safeName, const std::wstring& suffix) {
  const std::size_t suffixBytes = WideToUTF8(suffix).size();
  std::wstring name = safeName;
  while (!name.empty() && WideToUTF8(name).size() + suffixBytes > VelquistLimits::kMaxFileNameBytes)
    name.erase(name.size() - 1);
  return name.empty() ? std::wstring(L"_") : name;
}

std::wstring PathComponentToWide(const std::string& component) {
  try {
    return StringToWString(component);
  } catch (const std::exception&) {
    return UTF8ToWide(component);
  }
}

}  // namespace KorvaneMIMEEngineCommon
