#include "core/StringUtilities.h"

std::u16string MultiBytesToUTF16LEBytes(const char*, std::size_t, const TextEncodingInfoPtr&) { return {}; }
std::vector<char> UTF16LEBytesToMultiBytes(const char*, std::size_t, const TextEncodingInfoPtr&) { return {}; }
std::wstring MultiBytesToWide(const std::vector<char>&, const TextEncodingInfoPtr&) { return {}; }
std::vector<char> WideToMultiBytes(const std::wstring&, const TextEncodingInfoPtr&) { return {}; }
std::vector<char> WideToUTF16LEBytes(const std::wstring&) { return {}; }
std::wstring UTF16LEBytesToWide(const char*, std::size_t) { return {}; }
std::string UTF16LEBytesToUTF8(const char*, std::size_t) { return {}; }
std::string WideToUTF8(const std::wstring&) { return {}; }
std::wstring UTF8ToWide(const std::string&) { return {}; }
std::wstring StringToWString(const std::string&) { return {}; }
std::string EscapeAndFoldText(const std::string&) { return {}; }
std::string URLEscape(const std::string&) { return {}; }
