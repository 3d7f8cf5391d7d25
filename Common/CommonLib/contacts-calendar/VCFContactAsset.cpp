#include "contacts-calendar/VCFContactAsset.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <boost/filesystem.hpp>

#include "assets/DirectoryFolderSupport.h"
#include "core/ErrorLogFile.h"
#include "core/KVLineReader.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

bool StartsWith(const std::string& bytes, const char* mark, std::size_t length) {
    return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

// The file's bytes as UTF-8 text without a byte-order mark. UTF-16 files
// (either byte order, told by their mark) are converted.
std::string DecodeText(const std::string& bytes) {
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) return bytes.substr(3);
    if (StartsWith(bytes, "\xFF\xFE", 2)) return UTF16LEBytesToUTF8(bytes.data() + 2, bytes.size() - 2);
    if (StartsWith(bytes, "\xFE\xFF", 2)) {
        std::string swapped = bytes.substr(2);
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        return UTF16LEBytesToUTF8(swapped.data(), swapped.size());
    }
    return bytes;
}

}  // namespace

VCFContactAsset::VCFContactAsset(const std::string& path) {
    m_readable = Load(path);
    m_name = UTF8ToWide(boost::filesystem::path(path).filename().string());
}

VCFContactAsset::~VCFContactAsset() {}

bool VCFContactAsset::Load(const std::string& path) {
    std::string raw;
    if (!ReadWholeItemFile(path, VelquistLimits::kMaxContactFileBytes, "VCFContactAsset", "vCard", raw)) return false;

    std::istringstream text(DecodeText(raw));
    m_size = static_cast<int64_t>(text.str().size());
    // Every line, the last one included, ends with CR LF whatever the file used.
    std::vector<char> line;
    while (GetLineAnyEnding(text, line)) {
        m_text.write(line.data(), static_cast<std::streamsize>(line.size()));
        m_text << "\r\n";
    }
    return true;
}

bool VCFContactAsset::ConvertToVCF(std::ostream& out, int) {
    if (!m_readable) return false;
    m_text.clear();
    m_text.seekg(0);
    // Copying an empty buffer sets failbit on out; an empty file is no failure.
    if (m_text.peek() == std::char_traits<char>::eof()) {
        m_text.clear();
        return static_cast<bool>(out);
    }
    out << m_text.rdbuf();
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace KorvaneMIMEEngineCommon
