#include "contacts-calendar/ICSAssets.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <boost/filesystem.hpp>

#include "core/ErrorLogFile.h"
#include "core/KVLineReader.h"
#include "core/Limits.h"

namespace KorvaneMIMEEngineCommon {

namespace {

bool StartsWithNoCase(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

bool CopyWhole(const std::stringstream& text, std::ostream& out) {
  out << text.str();
  return true;
}

}  // namespace

bool ReadCalendarFile(const std::string& path, std::string& text, int64_t& size) {
  text.clear();
  size = 0;
  boost::system::error_code error;
  boost::uintmax_t bytes = boost::filesystem::file_size(path, error);
  if (error) {
    ReportErrorLine("ERROR: ICSAsset : cannot read %s - %s\n", path.c_str(), error.message().c_str());
    return false;
  }
  if (bytes > VelquistLimits::kMaxCalendarFileBytes) {
    ReportErrorLine("ERROR: ICSAsset : %s has %llu bytes, more than a calendar file may have\n", path.c_str(),
                    static_cast<unsigned long long>(bytes));
    return false;
  }
  std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
  if (!in) {
    ReportErrorLine("ERROR: ICSAsset : cannot open %s\n", path.c_str());
    return false;
  }
  text.reserve(static_cast<std::size_t>(bytes));
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  size = static_cast<int64_t>(bytes);
  return true;
}

std::string ExtractCalendarComponents(const std::string& text) {
  std::istringstream in(text);
  std::vector<char> line;
  if (!GetLineAnyEnding(in, line)) return text;
  std::string first(line.begin(), line.end());
  if (strcasecmp(first.c_str(), "BEGIN:VCALENDAR") != 0) return text;

  // Depth 1 is inside VCALENDAR; every line deeper belongs to a component.
  std::string kept;
  int depth = 1;
  while (depth > 0 && GetLineAnyEnding(in, line)) {
    std::string current(line.begin(), line.end());
    bool begins = StartsWithNoCase(current, "BEGIN:");
    bool ends = StartsWithNoCase(current, "END:");
    if (begins) ++depth;
    if (depth >= 2) kept += current + "\r\n";
    if (ends) --depth;
  }
  return kept;
}

ICSCalendarEventAsset::ICSCalendarEventAsset(const std::string& path) {
  std::string text;
  m_readable = ReadCalendarFile(path, text, m_size);
  m_text.str(text);
  if (m_readable) ExtractEvent();
}

void ICSCalendarEventAsset::ExtractEvent() { m_text.str(ExtractCalendarComponents(m_text.str())); }

bool ICSCalendarEventAsset::ConvertToICS(std::ostream& out, int, int) {
  if (!m_readable) return false;
  return CopyWhole(m_text, out);
}

ICSTaskAsset::ICSTaskAsset(const std::string& path) {
  std::string text;
  m_readable = ReadCalendarFile(path, text, m_size);
  m_text.str(text);
}

bool ICSTaskAsset::ConvertToICS(std::ostream& out, int, int) {
  if (!m_readable) return false;
  out << ExtractCalendarComponents(m_text.str());
  return true;
}

}  // namespace KorvaneMIMEEngineCommon
