#include "olm/XMLPropertyContainer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>

#include "core/DateTimeUtilities.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "olm/OLMParseBudget.h"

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
    if (GetStringProperty(tag, out) && escape) out = IsBlankText(out) ? std::string() : EscapeAndFoldText(out);
}

namespace {

// XML's white space, which pugixml takes for layout between elements.
bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of an element that holds nothing but white space, the one child
// a parse of kOLMParseOptions keeps of such text.
bool HoldsOnlyBlankText(const pugi::xml_node& element) {
    const pugi::xml_node child = element.first_child();
    if (child.type() != pugi::node_pcdata || child.next_sibling()) return false;
    for (const char* c = child.value(); *c; ++c)
        if (!IsXMLSpace(*c)) return false;
    return true;
}

std::string JoinedText(const pugi::xml_node& element) {
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

}  // namespace

std::string OLMElementBytes(const pugi::xml_node& element) {
    return HoldsOnlyBlankText(element) ? std::string() : JoinedText(element);
}

std::string OLMElementText(const pugi::xml_node& element) {
    std::string text = OLMElementBytes(element);
    ReplaceMalformedUTF8(text);
    return text;
}

std::string OLMElementTextWithBlanks(const pugi::xml_node& element) {
    std::string text = JoinedText(element);
    ReplaceMalformedUTF8(text);
    return text;
}

std::string OLMAttributeText(const pugi::xml_attribute& attribute) {
    std::string text = attribute.value();
    ReplaceMalformedUTF8(text);
    return text;
}

namespace {

void AddNameWhere(const std::function<bool(const std::string&)>& holds, const std::string& text, const char* name,
                  std::vector<std::string>& names) {
    if (!holds(text)) return;
    std::string shown = name;
    ReplaceMalformedUTF8(shown);
    if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(shown);
}

bool IsMalformedUTF8(std::string text) { return ReplaceMalformedUTF8(text); }

}  // namespace

std::vector<std::string> IXMLPropertyContainer::GetMalformedTextNames() const {
    return GetTextNamesWhere(&IsMalformedUTF8);
}

std::vector<std::string> IXMLPropertyContainer::GetControlTextNames() const {
    return GetTextNamesWhere(&HasUnwritableControls);
}

// Walked without recursion: an archive may nest elements as deep as it
// likes. An element's text is checked whole, as OLMElementText reads it:
// a character may be split over two CDATA sections.
std::vector<std::string> IXMLPropertyContainer::GetTextNamesWhere(
    const std::function<bool(const std::string&)>& holds) const {
    std::vector<std::string> names;
    const pugi::xml_node item = m_itemNode;
    pugi::xml_node node = item;
    while (node) {
        const bool bytes = node.type() != pugi::node_element || IsBytesField(node.name());
        if (!bytes) {
            AddNameWhere(holds, node.name(), node.name(), names);
            for (pugi::xml_attribute attribute : node.attributes())
                if (!IsBytesField(attribute.name())) AddNameWhere(holds, attribute.value(), attribute.name(), names);
            AddNameWhere(holds, OLMElementBytes(node), node.name(), names);
        }
        if (!bytes && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != item && !node.next_sibling()) node = node.parent();
        node = node == item ? pugi::xml_node() : node.next_sibling();
    }
    return names;
}

std::wstring OLMShownValue(const std::string& text) {
    return L"\"" + UTF8ToWide(CutForReport(text, VelquistLimits::kMaxReportedValueBytes)) + L"\"";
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

namespace {

// [+-]digits[.digits][(e|E)[+-]digits] at text, and nothing after it but
// blanks; fraction says whether a fraction or an exponent came.
bool IsDecimalNumberText(const char* text, bool& fraction) {
    fraction = false;
    if (*text == '+' || *text == '-') ++text;
    if (!IsASCIIDigit(*text)) return false;
    while (IsASCIIDigit(*text)) ++text;
    if (*text == '.') {
        fraction = true;
        ++text;
        while (IsASCIIDigit(*text)) ++text;
    }
    if (*text == 'e' || *text == 'E') {
        fraction = true;
        ++text;
        if (*text == '+' || *text == '-') ++text;
        if (!IsASCIIDigit(*text)) return false;
        while (IsASCIIDigit(*text)) ++text;
    }
    return *SkipBlanks(text) == '\0';
}

}  // namespace

bool TryParseOLMWholeNumber(const char* text, int64_t& value) {
    if (!text) return false;
    text = SkipBlanks(text);
    bool fraction = false;
    if (!IsDecimalNumberText(text, fraction)) return false;
    if (!fraction) {
        const long long whole = std::strtoll(text, nullptr, 10);
        value = whole;  // clamped to the range of int64 on overflow
        return true;
    }
    const double number = std::strtod(text, nullptr);
    if (number != std::floor(number)) return false;
    value = number >= 9.2e18 ? INT64_MAX : number <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(number);
    return true;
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
        std::string name = OLMAttributeText(category.attribute("OPFCategoryCopyName"));
        if (!IsBlankText(name)) names.push_back(name);
    }
    return names;
}

bool OLMChildFlag(const pugi::xml_node& node, const char* name) {
    pugi::xml_node element = node.child(name);
    return element && ParseOLMNumber(OLMElementText(element).c_str()) != 0;
}

OLMFlag ReadOLMFlag(const std::string& text) {
    int64_t value = 0;
    if (!TryParseOLMWholeNumber(text.c_str(), value) || (value != 0 && value != 1)) return OLMFlag::kNotAFlag;
    return value == 1 ? OLMFlag::kSet : OLMFlag::kClear;
}

namespace {

// A byte order mark, or a first character of two or four bytes: pugixml
// tells these encodings apart itself, whatever the declaration says.
bool HasUnicodeLayout(const unsigned char* b, std::size_t size) {
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
    if (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) return true;
    return size >= 2 && (b[0] == 0 || b[1] == 0);
}

// The value of the declaration's "encoding" pseudo-attribute; false when
// the document has no declaration or the declaration names no encoding.
bool DeclaredEncoding(const char* text, std::size_t size, std::string& name) {
    if (size < 6 || std::memcmp(text, "<?xml", 5) != 0 || !IsXMLSpace(text[5])) return false;
    std::size_t at = 5;
    for (;;) {
        while (at < size && IsXMLSpace(text[at])) ++at;
        const std::size_t nameStart = at;
        while (at < size && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
        const std::string attribute(text + nameStart, at - nameStart);
        while (at < size && IsXMLSpace(text[at])) ++at;
        if (attribute.empty() || at >= size || text[at] != '=') return false;
        ++at;
        while (at < size && IsXMLSpace(text[at])) ++at;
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

// UTF-8 text built in pugixml's own memory, which a document can take over
// and parse where it lies: no copy of a large document is made beside it.
class DocumentText {
public:
    DocumentText() = default;
    ~DocumentText() {
        if (m_data) pugi::get_memory_deallocation_function()(m_data);
    }
    DocumentText(const DocumentText&) = delete;
    DocumentText& operator=(const DocumentText&) = delete;

    // Room for `capacity` bytes in all, so that text of about that size is
    // never copied to grow.
    void Reserve(std::size_t capacity) {
        if (capacity > m_capacity) Grow(capacity);
    }
    void Append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        if (count > m_capacity - m_size) {
            if (count > SIZE_MAX / 2 - m_size) throw std::bad_alloc();
            Grow(std::max(m_size + count, m_capacity + m_capacity / 2));
        }
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    std::size_t Size() const { return m_size; }
    const char* Data() const { return m_data; }

    // The document takes the text over and frees it with itself.
    pugi::xml_parse_result ParseInto(pugi::xml_document& document) {
        char* text = m_data;
        m_data = nullptr;
        return document.load_buffer_inplace_own(text, m_size, kOLMParseOptions, pugi::encoding_utf8);
    }

private:
    void Grow(std::size_t capacity) {
        char* grown = static_cast<char*>(pugi::get_memory_allocation_function()(capacity));
        if (!grown) throw std::bad_alloc();
        if (m_data) {
            std::memcpy(grown, m_data, m_size);
            pugi::get_memory_deallocation_function()(m_data);
        }
        m_data = grown;
        m_capacity = capacity;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

enum class Decoding { kDecoded, kUnreadable, kCancelled };

// The document's bytes in `name` converted to UTF-8, handed to sink piece
// by piece. Unreadable when no converter reads that encoding or the bytes
// do not begin, read in it, with the declaration they hold (a name of
// UTF-16 over single bytes, say): that shows in the first piece, so the
// rest is never converted.
Decoding ConvertDeclaredEncoding(const char* bytes, std::size_t size, const std::string& name,
                                 const OLMCancelQuery& isCancelled,
                                 const std::function<void(const char*, std::size_t)>& sink) {
    if (!IsEncodingName(name)) return Decoding::kUnreadable;
    static const char kDeclarationStart[] = "<?xml";
    constexpr std::size_t kStartLength = sizeof kDeclarationStart - 1;
    const TextEncodingInfoPtr charset(new KorvaneStringUtilities::TextEncodingInfo(0, 0, name, name, 1));
    std::string start;
    bool cancelled = false;
    PieceConversion converted = PieceConversion::kFailed;
    try {
        converted = MultiBytesToUTF8Pieces(bytes, size, charset, [&](const char* piece, std::size_t count) {
            if (start.size() < kStartLength) {
                start.append(piece, std::min(count, kStartLength - start.size()));
                if (start.size() == kStartLength && start != kDeclarationStart) return false;
            }
            sink(piece, count);
            cancelled = isCancelled && isCancelled();
            return !cancelled;
        });
    } catch (const std::runtime_error&) {
        return Decoding::kUnreadable;
    }
    if (cancelled) return Decoding::kCancelled;
    const bool startSeen = start.size() == kStartLength;
    return converted == PieceConversion::kWhole && startSeen ? Decoding::kDecoded : Decoding::kUnreadable;
}

// The length of the document's text in UTF-8, converted once with nothing
// kept: the text is then made at its size. Grown as it is converted, it
// would be held twice over at each copy, and past its size once done.
Decoding MeasureDeclaredEncoding(const char* bytes, std::size_t size, const std::string& name,
                                 const OLMCancelQuery& isCancelled, std::size_t& textBytes) {
    textBytes = 0;
    return ConvertDeclaredEncoding(bytes, size, name, isCancelled,
                                   [&](const char*, std::size_t count) { textBytes += count; });
}

// The document's text in UTF-8, of textBytes bytes as measured, into text.
Decoding DecodeDeclaredEncoding(const char* bytes, std::size_t size, const std::string& name, std::size_t textBytes,
                                const OLMCancelQuery& isCancelled, DocumentText& text) {
    text.Reserve(textBytes);
    return ConvertDeclaredEncoding(bytes, size, name, isCancelled,
                                   [&](const char* piece, std::size_t count) { text.Append(piece, count); });
}

// The position right after the first `what` in view from `from` on; npos
// when there is none.
std::size_t After(std::string_view view, std::size_t from, std::string_view what) {
    const std::size_t at = view.find(what, from);
    return at == std::string_view::npos ? at : at + what.size();
}

// Whether the element whose start tag begins at `at` ends within view (the
// bytes the parse read before it stopped): a walk of the markup from there,
// counting the elements opened and closed. Before the place the parse
// stopped the markup is as the parser took it, so the walk only passes
// comments, CDATA sections and processing instructions whole (a "</" in them
// ends nothing) and attribute values in quotes.
bool ElementEndsWithin(std::string_view view, std::size_t at) {
    std::size_t depth = 0;
    while ((at = view.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = view.substr(at);
        std::size_t end = std::string_view::npos;
        if (rest.compare(0, 4, "<!--") == 0) {
            end = After(view, at + 4, "-->");
        } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
            end = After(view, at + 9, "]]>");
        } else if (rest.compare(0, 2, "<?") == 0) {
            end = After(view, at + 2, "?>");
        } else if (rest.compare(0, 2, "</") == 0) {
            end = After(view, at + 2, ">");
            if (end != std::string_view::npos && depth > 0 && --depth == 0) return true;
        } else if (rest.compare(0, 2, "<!") == 0) {
            end = After(view, at + 2, ">");
        } else {
            end = OLMStartTagEnd(view, at + 1);
            const bool empty = end != std::string_view::npos && view[end - 2] == '/';
            if (empty && depth == 0) return true;
            if (!empty) ++depth;
        }
        if (end == std::string_view::npos) return false;
        at = end;
    }
    return false;
}

// Of a document whose parse stopped part-way: only the elements on the way
// from its last top-level element to the place it stopped can be open, so
// the one item the damage may fall in is that element's last child. text
// (null when the bytes parsed are not at hand as they were read) is what
// the parse read, in the units of its offsets.
void FindCutItem(const pugi::xml_document& document, const pugi::xml_parse_result& parsed, const char* text,
                 std::size_t size, OLMDocumentParse& result) {
    const pugi::xml_node top = document.last_child();
    if (top.type() != pugi::node_element) return;
    const pugi::xml_node item = top.last_child();
    if (item.type() != pugi::node_element) return;
    result.cutItem = item;
    const std::ptrdiff_t name = item.offset_debug();
    if (!text || name < 1 || static_cast<std::size_t>(name) > size || text[name - 1] != '<') return;
    // The byte at the offset is read too: at the end of the bytes the parser
    // takes the last one in before it tells that elements are left open
    // there ("</contact>" closes, then the offset names its ">"); anywhere
    // else the offset names the byte that broke the markup, which closes
    // nothing.
    const std::size_t stop = std::min(size, static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)) + 1);
    if (static_cast<std::size_t>(name) > stop) return;
    if (ElementEndsWithin(std::string_view(text, stop), static_cast<std::size_t>(name) - 1)) {
        result.cutItem = pugi::xml_node();
        return;
    }
    result.cutItemCertain = true;
}

// Of a damaged document parsed where its converted text lay: that text,
// made again from the bytes (read again when they were handed over and let
// go), is the text the parse read, so the place of its damage can be looked
// at; the document itself is not touched.
void FindCutItemInConverted(const pugi::xml_document& document, const pugi::xml_parse_result& parsed, const char* bytes,
                            std::size_t size, const std::string& name, std::size_t textBytes,
                            const OLMReadAgain& readAgain, const OLMCancelQuery& isCancelled,
                            OLMDocumentParse& result) {
    std::vector<unsigned char> again;
    if (!bytes && readAgain && readAgain(again)) {
        bytes = reinterpret_cast<const char*>(again.data());
        size = again.size();
    }
    DocumentText text;
    if (!bytes || DecodeDeclaredEncoding(bytes, size, name, textBytes, isCancelled, text) != Decoding::kDecoded) {
        FindCutItem(document, parsed, nullptr, 0, result);
        return;
    }
    std::vector<unsigned char>().swap(again);
    FindCutItem(document, parsed, text.Data(), text.Size(), result);
}

// A parse that stopped for want of memory found no damage: there is no
// place of damage to look for.
bool IsDamaged(const pugi::xml_parse_result& parsed) { return !parsed && parsed.status != pugi::status_out_of_memory; }

OLMDocumentParse ParseDocument(pugi::xml_document& document, const void* bytes, std::size_t size,
                               std::vector<unsigned char>* owned, const OLMCancelQuery& isCancelled,
                               const OLMReadAgain& readAgain, OLMParseBudget& budget) {
    OLMDocumentParse result;
    // Asked once more before the parse, which then runs to its end.
    const auto cancelledBeforeParse = [&] {
        result.cancelled = isCancelled && isCancelled();
        if (result.cancelled) document.reset();
        return result.cancelled;
    };
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    const char* text = static_cast<const char*>(bytes);
    std::string name;
    // load_buffer parses a copy: the bytes stay as they were read, and a
    // UTF-8 document (behind its byte order mark or not) is parsed in their
    // units. Only a damaged document is looked at again.
    if (!data || size == 0 || HasUnicodeLayout(data, size)) {
        if (cancelledBeforeParse()) return result;
        result.parsed = document.load_buffer(bytes, size, kOLMParseOptions, pugi::encoding_auto);
        const bool utf8 = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
        if (IsDamaged(result.parsed)) FindCutItem(document, result.parsed, utf8 ? text : nullptr, size, result);
        return result;
    }
    if (!DeclaredEncoding(text, size, name) || ReadsAsUTF8(name)) {
        if (cancelledBeforeParse()) return result;
        result.parsed = document.load_buffer(bytes, size, kOLMParseOptions, pugi::encoding_utf8);
        if (IsDamaged(result.parsed)) FindCutItem(document, result.parsed, text, size, result);
        return result;
    }
    // The text the parse reads, and holds, is the UTF-8 one.
    std::size_t textBytes = 0;
    DocumentText utf8;
    Decoding decoded = MeasureDeclaredEncoding(text, size, name, isCancelled, textBytes);
    if (decoded == Decoding::kDecoded) {
        budget.AllowForText(textBytes);
        decoded = DecodeDeclaredEncoding(text, size, name, textBytes, isCancelled, utf8);
    }
    if (decoded != Decoding::kDecoded) {
        document.reset();
        result.cancelled = decoded == Decoding::kCancelled;
        if (!result.cancelled)
            result.refusal = "declares the encoding \"" + ShownEncodingName(name) + "\", which cannot be read";
        return result;
    }
    if (owned) std::vector<unsigned char>().swap(*owned);
    if (cancelledBeforeParse()) return result;
    // Parsed as UTF-8, which the declaration, still naming the old
    // encoding, does not change.
    result.parsed = utf8.ParseInto(document);
    if (IsDamaged(result.parsed))
        FindCutItemInConverted(document, result.parsed, owned ? nullptr : text, size, name, textBytes, readAgain,
                               isCancelled, result);
    return result;
}

// The parse within the memory the document's size allows it: one that
// needs more stops when it runs out, and what it read is let go, as the
// document is not read in part.
OLMDocumentParse LoadDocument(pugi::xml_document& document, const void* bytes, std::size_t size,
                              std::vector<unsigned char>* owned, const OLMCancelQuery& isCancelled,
                              const OLMReadAgain& readAgain) {
    OLMParseBudget budget(size);
    OLMDocumentParse result;
    try {
        result = ParseDocument(document, bytes, size, owned, isCancelled, readAgain, budget);
    } catch (const std::bad_alloc&) {
        // The text converted from a declared encoding is made in pugixml's
        // memory, and says so when the budget refuses it.
        if (!budget.Exceeded()) throw;
    }
    if (!budget.Exceeded()) return result;
    document.reset();
    OLMDocumentParse refused;
    refused.refusal = budget.RefusalText();
    return refused;
}

}  // namespace

std::size_t OLMStartTagEnd(std::string_view view, std::size_t from) {
    char quote = 0;
    for (std::size_t at = from; at < view.size(); ++at) {
        const char c = view[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

std::string OLMParseFailureText(const pugi::xml_parse_result& parsed) {
    return std::string(parsed.description()) + " at byte " + std::to_string(static_cast<long long>(parsed.offset));
}

OLMDocumentParse LoadOLMDocument(pugi::xml_document& document, const void* bytes, std::size_t size,
                                 const OLMCancelQuery& isCancelled) {
    return LoadDocument(document, bytes, size, nullptr, isCancelled, OLMReadAgain());
}

OLMDocumentParse LoadOLMDocument(pugi::xml_document& document, std::vector<unsigned char>&& bytes,
                                 const OLMCancelQuery& isCancelled, const OLMReadAgain& readAgain) {
    std::vector<unsigned char> held;
    held.swap(bytes);
    return LoadDocument(document, held.data(), held.size(), &held, isCancelled, readAgain);
}
