#include "pst/PSTText.h"

#include "core/StringUtilities.h"
#include "core/TextEncodingInfo.h"

namespace pstcore {

namespace {

// What the converter writes for a character outside the code page.
constexpr char kConverterSubstitute = 0x1A;

std::vector<std::uint8_t> ascii_or_question_marks(const std::wstring& text) {
    std::vector<std::uint8_t> out;
    for (wchar_t c : text) out.push_back(static_cast<std::uint32_t>(c) < 0x80 ? static_cast<std::uint8_t>(c) : '?');
    return out;
}

}  // namespace

// The code page is single-byte, so the converter gives one byte per
// character and its substitute byte marks the characters it could not map.
std::vector<std::uint8_t> encode_8bit(const std::wstring& text) {
    const TextEncodingInfoPtr code_page = KorvaneStringUtilities::GetTextEncodingInfo(kAnsiCodePage);
    if (!code_page || !code_page->supported) return ascii_or_question_marks(text);
    const std::vector<char> converted = WideToMultiBytes(text, code_page);
    if (converted.size() != text.size()) return ascii_or_question_marks(text);
    std::vector<std::uint8_t> out(converted.begin(), converted.end());
    for (std::size_t i = 0; i < out.size(); ++i)
        if (converted[i] == kConverterSubstitute && text[i] != static_cast<wchar_t>(kConverterSubstitute)) out[i] = '?';
    return out;
}

}  // namespace pstcore
