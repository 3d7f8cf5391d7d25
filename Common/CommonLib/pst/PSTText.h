#pragma once
// Text in PST values: 8-bit strings (PT_STRING8 properties and table cells)
// are in the file's ANSI code page, everything else UTF-16LE.
#include <cstdint>
#include <string>
#include <vector>

namespace pstcore {

// The ANSI code page this builder writes 8-bit strings in (the Western one
// Outlook uses when nothing else is said).
constexpr std::int64_t kAnsiCodePage = 1252;

// The text in the ANSI code page without terminator; "?" stands for every
// character the code page cannot hold.
std::vector<std::uint8_t> encode_8bit(const std::wstring& text);

}  // namespace pstcore
