/*
 * Converters write message properties through these helpers: plain setters by tag, named setters
 * whose tag comes from the name-to-id map, and copy helpers that write only when an archive record
 * holds a value. Named tags come from NamedTag, which always asks the map with create set, so a
 * name is added as soon as a write needs it. Integers, booleans and times reach the message's
 * write_prop as 64-bit values. Text, byte vectors and string lists are passed as they are.
 */
#include "pst/PSTPropertySetters.h"

#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

using pstcore::make_tag;
using pstcore::prop_tag;

namespace {

prop_tag NamedTag(pstcore::pst_write_context& context, std::uint32_t lid, const pstcore::guid& set,
                  std::uint16_t type) {
    // Create is always set, so the first call for a set and LID adds a map entry; this function
    // takes lid before set, the map call the reverse.
    return make_tag(GetNamedPropertyId(context, set, lid, true), type);
}

}  // namespace

pstcore::prop_id GetNamedPropertyId(pstcore::pst_write_context& context, const pstcore::guid& set, std::uint32_t lid,
                                    bool create) {
    // The map does the lookup and any adding; this function only reorders the arguments.
    return context.get_name_id_map().lookup_or_add(set, lid, create);
}

void SetLongProperty(const pstcore::message_ptr& target, prop_tag tag, std::int32_t value) {
    // Widened with its sign, so a negative long keeps its value.
    target->write_prop(tag, static_cast<std::int64_t>(value));
}

void SetStringProperty(const pstcore::message_ptr& target, prop_tag tag, const std::wstring& text) {
    // Empty text writes nothing and leaves any earlier value.
    if (!text.empty()) target->write_prop(tag, text);
}

void SetNamedLongProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                          const pstcore::guid& set, std::int32_t value) {
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeLong), static_cast<std::int64_t>(value));
}

void SetNamedBoolProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                          const pstcore::guid& set, bool value) {
    // The bool becomes 0 or 1 as a 64-bit value, typed by the PT_BOOLEAN tag.
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeBoolean), static_cast<std::int64_t>(value));
}

void SetNamedTimeProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                          const pstcore::guid& set, std::int64_t unixSeconds) {
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeSystime), unixSeconds);
}

void SetNamedStringProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                            const pstcore::guid& set, const std::wstring& text) {
    // The check comes before NamedTag so that empty text adds no name.
    if (text.empty()) return;
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeUnicode), text);
}

void SetNamedBinaryProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                            const pstcore::guid& set, const std::vector<std::uint8_t>& bytes) {
    // Unlike the string setter, an empty vector is still written and its name still added.
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeBinary), bytes);
}

void SetCategoriesProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context,
                           const std::vector<std::string>& categories) {
    if (categories.empty()) return;
    std::vector<std::wstring> names;
    names.reserve(categories.size());
    // Each UTF-8 name is converted to wide text, keeping the list's order.
    for (const std::string& category : categories) names.push_back(UTF8ToWide(category));
    const pstcore::prop_id id =
        pstcore::GetOrAddNamedPropertyId(context.get_name_id_map(), pstcore::ps_public_strings, L"Keywords", true);
    target->write_prop(make_tag(id, pstcore::kPropTypeMvUnicode), names);
}

bool CopyStringPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target, prop_tag tag) {
    std::wstring text;
    // An absent tag and an empty string both return false without writing.
    if (!record.GetWideStringProperty(tag, text) || text.empty()) return false;
    target->write_prop(tag, text);
    return true;
}

bool CopyDatePropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target, prop_tag tag) {
    int64_t when = 0;
    if (!record.GetDateProperty(tag, when)) return false;
    target->write_prop(tag, static_cast<std::int64_t>(when));
    return true;
}

bool CopyLongPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target, prop_tag tag) {
    int value = 0;
    if (!record.GetIntProperty(tag, value)) return false;
    target->write_prop(tag, static_cast<std::int64_t>(value));
    return true;
}

bool CopyBoolPropertyOrDefault(IXMLPropertyContainer& record, const pstcore::message_ptr& target, prop_tag tag,
                               bool defaultValue) {
    bool value = defaultValue;
    // The default is assigned again on failure, so whatever the getter left in value is never
    // written; both OrDefault helpers always return true.
    if (!record.GetBoolProperty(tag, value)) value = defaultValue;
    target->write_prop(tag, static_cast<std::int64_t>(value));
    return true;
}

bool CopyLongPropertyOrDefault(IXMLPropertyContainer& record, const pstcore::message_ptr& target, prop_tag tag,
                               std::int32_t defaultValue) {
    int value = defaultValue;
    if (!record.GetIntProperty(tag, value)) value = defaultValue;
    target->write_prop(tag, static_cast<std::int64_t>(value));
    return true;
}

bool CopyNamedStringPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                      std::uint32_t lid, const pstcore::guid& set,
                                      pstcore::pst_write_context& context) {
    std::wstring text;
    // The record is asked by the LID itself, and the name is added to the map only after the
    // record yields non-empty text.
    if (!record.GetWideStringProperty(lid, text) || text.empty()) return false;
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeUnicode), text);
    return true;
}

bool CopyNamedBoolPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                    std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context) {
    bool value = false;
    // A missing value returns before NamedTag, so no name is added.
    if (!record.GetBoolProperty(lid, value)) return false;
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeBoolean), static_cast<std::int64_t>(value));
    return true;
}

bool CopyNamedLongPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                    std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context) {
    int value = 0;
    if (!record.GetIntProperty(lid, value)) return false;
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeLong), static_cast<std::int64_t>(value));
    return true;
}

bool CopyNamedDatePropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                    std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context) {
    int64_t when = 0;
    if (!record.GetDateProperty(lid, when)) return false;
    // The date goes out as a 64-bit value under a PT_SYSTIME named tag.
    target->write_prop(NamedTag(context, lid, set, pstcore::kPropTypeSystime), static_cast<std::int64_t>(when));
    return true;
}

}  // namespace KorvaneMIMEEngineCommon
