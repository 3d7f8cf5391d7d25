#pragma once
// Names the mail stores give their files and directories.
#include <string>

#include "core/KVFileSystem.h"

namespace KorvaneMIMEEngineCommon {

// The last component of path as a wide name; bytes that are not UTF-8 are
// replaced rather than refused.
std::wstring PathComponentToWide(const std::string& component);

}  // namespace KorvaneMIMEEngineCommon
