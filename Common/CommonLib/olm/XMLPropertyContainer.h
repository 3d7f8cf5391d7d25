#pragma once
// Read access to one archive item (an XML element) by MAPI property tag.
// Each record class maps tags to the archive's element names; the typed
// getters here read the element's text and convert it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/DateTimeUtilities.h"

class IPropertyContainer {};

// What a date element of a record holds.
enum OLMDateState {
    OLMDateAbsent = 0,
    OLMDateValid = 1,
    OLMDateInvalid = 2,  // present, but no date (see TryParseISODateTime)
};

class IXMLPropertyContainer : public IPropertyContainer {
public:
    explicit IXMLPropertyContainer(pugi::xml_node node = pugi::xml_node()) : m_itemNode(node) {}

    // The element under which the record stores `tag`, or null.
    virtual const char* GetTagName(uint32_t tag);
    // Whether the date under `tag` names a day rather than an instant (see
    // ISODateReading::kDayAsWritten).
    virtual bool IsDayTag(uint32_t) const { return false; }
    // Whether the element or attribute `name` holds bytes rather than text
    // (a message's own MIME source, an archive entry's name): such a value
    // is read as it stands, never made UTF-8.
    virtual bool IsBytesField(const char*) const { return false; }

    // The names of the item's elements and attributes (the item's own
    // included) whose text is not UTF-8, each once, in document order: the
    // readers give such text with U+FFFD for each malformed sequence.
    std::vector<std::string> GetMalformedTextNames() const;
    // The same for text holding control characters that no vCard or
    // iCalendar text value can hold (HasUnwritableControls): those files
    // leave them out.
    std::vector<std::string> GetControlTextNames() const;

    // Each returns whether the element exists. The string getters empty out
    // first; the others leave out unchanged when the element is absent.
    bool GetStringProperty(uint32_t tag, std::string& out);
    bool GetWideStringProperty(uint32_t tag, std::wstring& out);
    bool GetIntProperty(uint32_t tag, int& out);
    bool GetBoolProperty(uint32_t tag, bool& out);
    // UTC seconds, only for a date that exists: a value that is no date
    // reads as absent (and ReadDateProperty tells it apart), so no writer
    // turns it into another date.
    bool GetDateProperty(uint32_t tag, int64_t& out);
    // A record whose dates read otherwise than as instants (or days, for
    // IsDayTag) gives its own reading here, which GetDateProperty follows.
    virtual OLMDateState ReadDateProperty(uint32_t tag, int64_t& out);
    // The string property, escaped and folded for a vCard/iCalendar value
    // when escape is set; empty when the element is absent, and, escaped,
    // when it is blank (IsBlankText).
    void GetEscapedStringProperty(uint32_t tag, std::string& out, bool escape);

    pugi::xml_node GetItemNode() const { return m_itemNode; }

protected:
    // Records are destroyed through their own class, never through this one.
    ~IXMLPropertyContainer() = default;
    pugi::xml_node TagElement(uint32_t tag);
    // The names of the item's elements and attributes whose text holds
    // answers true, each once, in document order.
    std::vector<std::string> GetTextNamesWhere(const std::function<bool(const std::string&)>& holds) const;

    pugi::xml_node m_itemNode;
};

// How archive documents are parsed: all they hold (comments and processing
// instructions too), and the text of an element that holds nothing but
// white space ("<x>   </x>"), which pugixml drops by default as layout: a
// UID of blanks names its event as much as any other UID. Every reading
// but OLMElementTextWithBlanks takes such text as none, as it always did.
constexpr unsigned int kOLMParseOptions = pugi::parse_full | pugi::parse_ws_pcdata_single;

// The text of an element: all its character-data and CDATA children joined,
// so a value the archive split over several CDATA sections comes out whole;
// text of nothing but white space reads as none. Archive text is UTF-8 for
// every writer, yet a document read as UTF-8 may hold any bytes: each
// sequence that is not UTF-8 comes out as U+FFFD, so that no output writes
// it raw under a UTF-8 label.
std::string OLMElementText(const pugi::xml_node& element);
// The same, with text of nothing but white space read as it stands: for a
// value whose blanks are its own, told apart from an empty one.
std::string OLMElementTextWithBlanks(const pugi::xml_node& element);
// The same for an attribute's value (empty for none).
std::string OLMAttributeText(const pugi::xml_attribute& attribute);
// An element's text as the document holds it, for values that are bytes
// rather than text (see IXMLPropertyContainer::IsBytesField).
std::string OLMElementBytes(const pugi::xml_node& element);

// A value from the archive as a report line shows it: quoted, and cut to
// its first bytes (on a character boundary) when it is long.
std::wstring OLMShownValue(const std::string& text);

// The text of the first child element `name` of node (empty when absent).
std::string OLMChildText(const pugi::xml_node& node, const char* name);

// Numbers in archives come plain ("900") and in scientific notation
// ("1.21789E5", "1E0"); both read here, truncated toward zero and clamped to
// the range of int64. Text that is not a number reads as 0.
int64_t ParseOLMNumber(const char* text);
int ParseOLMInt(const char* text);
// A whole number as the archive writes it, in either form ("27", "2.7E1"),
// with blanks around it allowed; one beyond int64 reads clamped to it.
// False for text that is not one to its end ("2x", "abc", "0.5", ""),
// which ParseOLMNumber would read as another number.
bool TryParseOLMWholeNumber(const char* text, int64_t& value);

// The state of the date held by element (absent when there is no element);
// out is set only for a valid date.
OLMDateState OLMElementDate(const pugi::xml_node& element, int64_t& out,
                            ISODateReading reading = ISODateReading::kInstant);

// The names of the "category" children of a category list element, those
// that are blank (IsBlankText) left out: a category no one can see.
std::vector<std::string> OLMCategoryNames(const pugi::xml_node& list);

// A flag element: present and its number non-zero.
bool OLMChildFlag(const pugi::xml_node& node, const char* name);

// A flag as the archive writes it: the number 0 or 1 in either of its
// number forms ("1", "1E0", "0E0", " 1", "1.0"). Any other text ("2",
// "-1", "yes", "") is no flag: a record that must not guess says so.
enum class OLMFlag { kClear, kSet, kNotAFlag };
OLMFlag ReadOLMFlag(const std::string& text);

// What parsing an archive document came to. A document that is not read
// is left empty, with the reason in refusal (words that follow the
// document's name): one in an encoding that cannot be read (naming the
// encoding), rather than read as text it is not, and one of more elements
// than the memory its size allows them (OLMParseBudget), rather than read
// in part. One whose load a cancel stopped is left empty too, with
// cancelled set: nothing is wrong with it, and nothing is to be said.
struct OLMDocumentParse {
    pugi::xml_parse_result parsed;
    std::string refusal;
    bool cancelled = false;
    // Of a document whose parse stopped part-way: the item (an element of
    // the document's second level, below its root) the damage falls in, so
    // that what it holds is not whole; null when every item read had closed
    // before the damage. Told from the bytes the parse read; where those are
    // gone (a document converted from its declared encoding is parsed where
    // it lies, over its text), the last item read is taken as the one, and
    // cutItemCertain is false.
    pugi::xml_node cutItem;
    bool cutItemCertain = false;
};

// Asked between the pieces of a long load; true stops it.
typedef std::function<bool()> OLMCancelQuery;

// Where and why a parse stopped, as a report says it: "Start-end tags
// mismatch at byte 449".
std::string OLMParseFailureText(const pugi::xml_parse_result& parsed);

// The position right after the ">" that closes the start tag whose name
// begins at `from`; a ">" inside a quoted attribute value closes nothing.
// npos when the text ends first.
std::size_t OLMStartTagEnd(std::string_view text, std::size_t from);

// Parses an archive document (kOLMParseOptions) in its own encoding: the one
// a byte order mark or a UTF-16/32 layout shows, else the one its
// declaration names, else UTF-8. A declared encoding is converted to UTF-8
// piece by piece, once to measure the text and once into the one buffer of
// that size that is then parsed where it lies; the document is refused at
// the first piece that shows it is not in that encoding. isCancelled, when
// given, is asked between the pieces and once more before the parse (a
// parse, once begun, runs to its end). The load takes at most the memory
// OLMParseBytesAllowed gives a document of size bytes, or of its text in
// UTF-8 where that is larger; one that needs more is refused.
OLMDocumentParse LoadOLMDocument(pugi::xml_document& document, const void* bytes, std::size_t size,
                                 const OLMCancelQuery& isCancelled = OLMCancelQuery());
// Gives the bytes of a document again; false when they cannot be had.
typedef std::function<bool(std::vector<unsigned char>&)> OLMReadAgain;

// The same for bytes the caller hands over: they are let go as soon as they
// are converted, before the parse, and the vector is left empty. Should the
// parse of a converted document stop part-way, readAgain (optional) gives
// its bytes once more to tell where (OLMDocumentParse::cutItem); a whole
// document never asks.
OLMDocumentParse LoadOLMDocument(pugi::xml_document& document, std::vector<unsigned char>&& bytes,
                                 const OLMCancelQuery& isCancelled = OLMCancelQuery(),
                                 const OLMReadAgain& readAgain = OLMReadAgain());
