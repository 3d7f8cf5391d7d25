#pragma once
// What the converters write with: setters by tag or by named property, and
// helpers that copy a value from an archive record when the record has it.
// Every named property is looked up in the map and added when missing.
#include <cstdint>
#include <string>
#include <vector>

#include "olm/XMLPropertyContainer.h"
#include "pst/PSTMessage.h"

namespace KorvaneMIMEEngineCommon {

// The property id of a numeric named property (added when missing and
// `create` is set).
pstcore::prop_id GetNamedPropertyId(pstcore::pst_write_context& context, const pstcore::guid& set, std::uint32_t lid,
                                    bool create);

void SetLongProperty(const pstcore::message_ptr& target, pstcore::prop_tag tag, std::int32_t value);
// Empty text is skipped.
void SetStringProperty(const pstcore::message_ptr& target, pstcore::prop_tag tag, const std::wstring& text);

void SetNamedLongProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                          const pstcore::guid& set, std::int32_t value);
void SetNamedBoolProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                          const pstcore::guid& set, bool value);
void SetNamedTimeProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                          const pstcore::guid& set, std::int64_t unixSeconds);
// Empty text is skipped and adds no name to the map.
void SetNamedStringProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                            const pstcore::guid& set, const std::wstring& text);
void SetNamedBinaryProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context, std::uint32_t lid,
                            const pstcore::guid& set, const std::vector<std::uint8_t>& bytes);

// The category names (UTF-8) as the multi-valued "Keywords" property of
// PS_PUBLIC_STRINGS; nothing for an empty list.
void SetCategoriesProperty(const pstcore::message_ptr& target, pstcore::pst_write_context& context,
                           const std::vector<std::string>& categories);

// Each copies the record's value of `tag` (or of the LID, for the named
// ones) and returns true when it wrote.
bool CopyStringPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                 pstcore::prop_tag tag);
bool CopyDatePropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                               pstcore::prop_tag tag);
// The record's integer under any fixed tag (PT_SHORT, PT_LONG, PT_BOOLEAN).
bool CopyLongPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                               pstcore::prop_tag tag);
// These always write: the record's value or the default.
bool CopyBoolPropertyOrDefault(IXMLPropertyContainer& record, const pstcore::message_ptr& target, pstcore::prop_tag tag,
                               bool defaultValue);
bool CopyLongPropertyOrDefault(IXMLPropertyContainer& record, const pstcore::message_ptr& target, pstcore::prop_tag tag,
                               std::int32_t defaultValue);

bool CopyNamedStringPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                      std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context);
bool CopyNamedBoolPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                    std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context);
bool CopyNamedLongPropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                    std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context);
bool CopyNamedDatePropertyIfPresent(IXMLPropertyContainer& record, const pstcore::message_ptr& target,
                                    std::uint32_t lid, const pstcore::guid& set, pstcore::pst_write_context& context);

}  // namespace KorvaneMIMEEngineCommon
