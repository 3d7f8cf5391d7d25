#include "olm/XMLPropertyContainer.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>

#include "core/DateTimeUtilities.h"
#include "core/StringUtilities.h"

const char* IXMLPropertyContainer::GetTagName(uint32_t) {
    throw std::runtime_error("GetTagName must be implemented in Derived class.");
}

pugi::xml_node IXMLPropertyContainer::TagElement(uint32_t tag) {
    const char* name = GetTagName(tag);
    if (!name) return pugi::xml_node();
    return m_itemNode.child(name);
}

bool IXMLPropertyContainer::GetStringProperty(uint32_t tag, std::string& out) {
    out.clear();
    pugi::xml_node element = TagElement(tag);
    if (!element) return false;
    out = OLMElementText(element);
    return true;
}

bool IXMLPropertyContainer::GetWideStringProperty(uint32_t tag, std::wstring& out) {
    out.clear();
    std::string text;
    if (!GetStringProperty(tag, text)) return false;
    out = UTF8ToWide(text);
    return true;
}

bool IXMLPropertyContainer::GetIntProperty(uint32_t tag, int& out) {
    pugi::xml_node element = TagElement(tag);
    if (!element) return false;
    out = ParseOLMInt(OLMElementText(element).c_str());
    return true;
}

bool IXMLPropertyContainer::GetDateProperty(uint32_t tag, int64_t& out) {
    return ReadDateProperty(tag, out) == OLMDateValid;
}

OLMDateState IXMLPropertyContainer::ReadDateProperty(uint32_t tag, int64_t& out) {
    return OLMElementDate(TagElement(tag), out,
                          IsDayTag(tag) ? ISODateReading::kDayAsWritten : ISODateReading::kInstant);
}

bool IXMLPropertyContainer::GetBoolProperty(uint32_t tag, bool& out) {
    pugi::xml_node element = TagElement(tag);
    if (!element) return false;
    out = ParseOLMNumber(OLMElementText(element).c_str()) != 0;
    return true;
}

void IXMLPropertyContainer::GetEscapedStringProperty(uint32_t tag, std::string& out, bool escape) {
    if (GetStringProperty(tag, out) && escape) out = EscapeAndFoldText(out);
}

std::string OLMElementText(const pugi::xml_node& element) {
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

std::string OLMChildText(const pugi::xml_node& node, const char* name) { return OLMElementText(node.child(name)); }

OLMDateState OLMElementDate(const pugi::xml_node& element, int64_t& out, ISODateReading reading) {
    if (!element) return OLMDateAbsent;
    time_t when = 0;
    if (!TryParseISODateTime(OLMElementText(element).c_str(), when, reading)) return OLMDateInvalid;
    out = static_cast<int64_t>(when);
    return OLMDateValid;
}

int64_t ParseOLMNumber(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    long long whole = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    if (*end != '.' && *end != 'e' && *end != 'E') return whole;
    double value = std::strtod(text, nullptr);
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(value);
}

int ParseOLMInt(const char* text) {
    int64_t value = ParseOLMNumber(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::vector<std::string> OLMCategoryNames(const pugi::xml_node& list) {
    std::vector<std::string> names;
    for (pugi::xml_node category = list.child("category"); category; category = category.next_sibling("category")) {
        std::string name = category.attribute("OPFCategoryCopyName").value();
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool OLMChildFlag(const pugi::xml_node& node, const char* name) {
    pugi::xml_node element = node.child(name);
    return element && ParseOLMNumber(OLMElementText(element).c_str()) != 0;
}

namespace {

// A byte order mark, or a first character of two or four bytes: pugixml
// tells these encodings apart itself, whatever the declaration says.
bool HasUnicodeLayout(const unsigned char* b, std::size_t size) {
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
    if (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) return true;
    return size >= 2 && (b[0] == 0 || b[1] == 0);
}

bool IsDeclarationSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of the declaration's "encoding" pseudo-attribute; false when
// the document has no declaration or the declaration names no encoding.
bool DeclaredEncoding(const char* text, std::size_t size, std::string& name) {
    if (size < 6 || std::memcmp(text, "<?xml", 5) != 0 || !IsDeclarationSpace(text[5])) return false;
    std::size_t at = 5;
    for (;;) {
        while (at < size && IsDeclarationSpace(text[at])) ++at;
        const std::size_t nameStart = at;
        while (at < size && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
        const std::string attribute(text + nameStart, at - nameStart);
        while (at < size && IsDeclarationSpace(text[at])) ++at;
        if (attribute.empty() || at >= size || text[at] != '=') return false;
        ++at;
        while (at < size && IsDeclarationSpace(text[at])) ++at;
        if (at >= size || (text[at] != '"' && text[at] != '\'')) return false;
        const char quote = text[at++];
        const char* valueEnd = static_cast<const char*>(std::memchr(text + at, quote, size - at));
        if (!valueEnd) return false;
        if (attribute == "encoding") {
            name.assign(text + at, valueEnd);
            return true;
        }
        at = static_cast<std::size_t>(valueEnd - text) + 1;
    }
}

// XML's grammar of encoding names; it also keeps out what ICU would read as
// converter options (",swaplfnl").
bool IsEncodingName(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// UTF-8 documents are parsed as they are; ASCII is read as UTF-8 too, which
// holds it whole and loses nothing of a mislabelled document.
bool ReadsAsUTF8(const std::string& name) {
    for (const char* same : {"UTF-8", "UTF8", "US-ASCII", "ASCII"}) {
        if (boost::algorithm::iequals(name, same)) return true;
    }
    return false;
}

// The name as a report shows it: archive text, so escaped, and cut short.
std::string ShownEncodingName(const std::string& name) {
    constexpr std::size_t kShownLength = 64;
    std::string shown = WideToUTF8(EscapeControlCharacters(UTF8ToWide(name.substr(0, kShownLength)), false));
    return name.size() > kShownLength ? shown + "..." : shown;
}

// The document's bytes in `name` as UTF-8; false when no converter reads
// that encoding or the bytes do not begin, read in it, with the
// declaration they hold (a name of UTF-16 over single bytes, say).
bool ConvertDeclaredEncoding(const char* text, std::size_t size, const std::string& name, std::string& utf8) {
    if (!IsEncodingName(name)) return false;
    const TextEncodingInfoPtr charset(new KorvaneStringUtilities::TextEncodingInfo(0, 0, name, name, 1));
    std::u16string units;
    try {
        units = MultiBytesToUTF16LEBytes(text, size, charset);
    } catch (const std::runtime_error&) {
        return false;
    }
    if (units.empty()) return false;
    utf8 = UTF16LEBytesToUTF8(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
    return utf8.compare(0, 5, "<?xml") == 0;
}

}  // namespace

OLMDocumentParse LoadOLMDocument(pugi::xml_document& document, const void* bytes, std::size_t size) {
    OLMDocumentParse result;
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    const char* text = static_cast<const char*>(bytes);
    std::string name;
    if (!data || size == 0 || HasUnicodeLayout(data, size)) {
        result.parsed = document.load_buffer(bytes, size, pugi::parse_full, pugi::encoding_auto);
    } else if (!DeclaredEncoding(text, size, name) || ReadsAsUTF8(name)) {
        result.parsed = document.load_buffer(bytes, size, pugi::parse_full, pugi::encoding_utf8);
    } else {
        std::string utf8;
        if (!ConvertDeclaredEncoding(text, size, name, utf8)) {
            result.encodingFailure = "declares the encoding \"" + ShownEncodingName(name) + "\", which cannot be read";
            document.reset();
            return result;
        }
        // Parsed as UTF-8, which the declaration, still naming the old
        // encoding, does not change.
        result.parsed = document.load_buffer(utf8.data(), utf8.size(), pugi::parse_full, pugi::encoding_utf8);
    }
    return result;
}
