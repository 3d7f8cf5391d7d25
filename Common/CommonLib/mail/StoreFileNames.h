#pragma once
// Names the mail stores give their files and directories.
#include <string>

namespace KorvaneMIMEEngineCommon {

// A safe name (MakeSafeFileName) shortened so that it still fits one path
// component after suffix is appended ("_12.eml", ".mbox"); the file system
// refuses longer names, and the item would be lost.
std::wstring FitNameBeforeSuffix(const std::wstring& safeName, const std::wstring& suffix);

// The last component of path as a wide name; bytes that are not UTF-8 are
// replaced rather than refused.
std::wstring PathComponentToWide(const std::string& component);

}  // namespace KorvaneMIMEEngineCommon
