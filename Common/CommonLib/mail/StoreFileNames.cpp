#include "mail/StoreFileNames.h"

#include <strings.h>

#include <boost/filesystem/path.hpp>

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

bool HasExtensionNoCase(const std::string& path, const char* extension) {
  const std::string actual = boost::filesystem::path(path).extension().string();
  return strcasecmp(actual.c_str(), extension) == 0;
}

std::wstring PathComponentToWide(const std::string& component) {
  try {
    return StringToWString(component);
  } catch (const std::exception&) {
    return UTF8ToWide(component);
  }
}

}  // namespace KorvaneMIMEEngineCommon
