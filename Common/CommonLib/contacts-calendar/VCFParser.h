#pragma once
// Event-driven vCard reader. VCFParser runs a ContentLineParser over vCard
// text, follows BEGIN/END lines and hands every complete property to
// OnProperty; VCFToContactViewConverter collects a contact's main fields from
// those calls into a ContactView.
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "contacts-calendar/ContentLineParser.h"
#include "core/KVDataStream.h"

// One line of the text as the reader queues it.
struct ContentLineRecord {
    enum Kind { kBegin = 0, kEnd = 1, kProperty = 2 };
    int kind = kProperty;
    std::string name;  // empty for BEGIN and END
    // (name, value) in the order written; a parameter without "=" has an
    // empty value.
    std::vector<std::pair<std::string, std::string>> params;
};

class VCFParser {
public:
    // The one component code: VCARD.
    enum { kComponentVCard = 0 };

    VCFParser() = default;
    VCFParser(const VCFParser&) = delete;
    VCFParser& operator=(const VCFParser&) = delete;

    // 0 when the whole text was accepted, 2 when a line was refused (what was
    // read up to that line has been delivered).
    virtual int Parse(const boost::shared_ptr<KVContainerData<std::vector<unsigned char>>>& text);
    virtual void OnProperty(const ContentLineRecord& record, const std::string& value) = 0;
    virtual void OnBeginComponent(int code) = 0;
    virtual void OnEndComponent(int code) = 0;
    virtual void Reset();

    // Type kind of a TEL/ADR/EMAIL line: 0 home (or no TYPE), 1 work, 2 other,
    // decided by the first item of the first TYPE parameter.
    static int ParseTypeParameter(const std::vector<std::pair<std::string, std::string>>& params);

    // The content-line callbacks; userData is the VCFParser.
    static void OnContentLineProperty(void* userData, const char* name, const ContentLineParameter* params);
    static void OnContentLineValue(void* userData, const char* data, int length);

protected:
    ~VCFParser() = default;

private:
    std::deque<ContentLineRecord> m_records;
    std::vector<char> m_value;
    std::deque<int> m_components;
};

// What the view converter keeps of the contacts it reads. Maps go from type
// kind (0 home or unspecified, 1 work, 2 other) to the values in file order.
struct ContactView {
    std::wstring displayName;
    std::map<int, std::vector<std::wstring>> addresses;
    std::map<int, std::vector<std::wstring>> phones;
    std::map<int, std::vector<std::wstring>> emails;
    std::wstring note;
    std::wstring organization;
    std::wstring title;
    std::wstring allText;      // every accepted value, each followed by LF
    std::string uid;           // as written
    std::wstring summaryText;  // "Name: ", "Phone: " and "E-Mail: " lines
};

class VCFToContactViewConverter : public VCFParser {
public:
    VCFToContactViewConverter() = default;
    virtual ~VCFToContactViewConverter() = default;

    void OnProperty(const ContentLineRecord& record, const std::string& value) override;
    void OnBeginComponent(int) override {}
    void OnEndComponent(int) override {}
    void Reset() override;

    const ContactView& GetContactView() const { return m_view; }

private:
    void TakeDisplayName(const std::string& name);

    ContactView m_view;
};
