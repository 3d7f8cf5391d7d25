#pragma once
// The common bases of the concrete assets and the one query-result class.
// Concrete assets fill the protected members in their constructors.
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/IAsset.h"
#include "assets/IAssetIterator.h"

namespace KorvaneMIMEEngineCommon {

class EmailAssetBase : public IEmailAsset {
public:
    std::wstring GetSummary() override { return m_summary; }
    std::wstring GetName() override { return m_name; }
    std::string GetItemKey() override { return m_itemKey; }
    // Throws: mail is never rendered as XML.
    bool ConvertToXML(std::ostream& out) override;

protected:
    std::wstring m_summary;
    std::string m_itemKey;  // the Message-ID where one was read
    std::wstring m_name;
};

class ContactAssetBase : public IContactAsset {
public:
    std::wstring GetSummary() override { return m_summary; }
    std::wstring GetName() override { return m_name; }
    std::string GetItemKey() override { return m_itemKey; }
    bool ConvertToXML(std::ostream& out) override;  // throws; concrete contacts answer false

protected:
    std::wstring m_summary;
    std::wstring m_name;
    std::string m_itemKey;
};

class CalendarAssetBase : public ICalendarEventAsset {
public:
    std::wstring GetSummary() override { return m_summary; }
    std::wstring GetName() override { return m_name; }
    std::string GetItemKey() override { return m_itemKey; }
    bool ConvertToXML(std::ostream& out) override;  // throws; concrete events answer false

protected:
    std::wstring m_summary;
    std::wstring m_name;
    std::string m_itemKey;
};

class TaskAssetBase : public ITaskAsset {
public:
    std::wstring GetSummary() override { return m_summary; }
    std::wstring GetName() override { return m_name; }
    bool ConvertToXML(std::ostream& out) override;  // throws; concrete tasks answer false

protected:
    std::wstring m_summary;
    std::wstring m_name;
};

class AssetQueryResultBase : public IAssetQueryResult {};

class NewAssetQueryResult : public AssetQueryResultBase {
public:
    NewAssetQueryResult(boost::shared_ptr<IAsset> asset, unsigned long progressUnits, std::string itemName, int status)
        : m_status(status),
          m_asset(std::move(asset)),
          m_progressUnits(progressUnits),
          m_itemName(std::move(itemName)) {}

    boost::shared_ptr<IAsset> GetAsset() override { return m_asset; }
    std::string GetItemName() override { return m_itemName; }
    unsigned long GetProgressUnits() override { return m_progressUnits; }
    int GetFilterStatus() override { return AssetFilterStatusPass; }
    int GetStatus() override { return m_status; }

private:
    int m_status;
    boost::shared_ptr<IAsset> m_asset;
    unsigned long m_progressUnits;
    std::string m_itemName;
};

// An item's summary as one report line: its lines joined by " | ".
std::wstring ItemOnOneLine(const std::wstring& summary);

// The result an iterator gives when there is no item to wrap; itemName names
// an item that is there but cannot be read, for the report.
inline boost::shared_ptr<IAssetQueryResult> MakeMissingItemResult(const std::string& itemName = std::string()) {
    return boost::shared_ptr<IAssetQueryResult>(
        new NewAssetQueryResult(boost::shared_ptr<IAsset>(), 0, itemName, AssetQueryStatusNoItem));
}

}  // namespace KorvaneMIMEEngineCommon
