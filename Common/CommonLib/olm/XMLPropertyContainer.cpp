#include "olm/XMLPropertyContainer.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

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
    return OLMElementDate(TagElement(tag), out);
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

OLMDateState OLMElementDate(const pugi::xml_node& element, int64_t& out) {
    if (!element) return OLMDateAbsent;
    time_t when = 0;
    if (!TryParseISODateTime(OLMElementText(element).c_str(), when)) return OLMDateInvalid;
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
