#pragma once
// One item of a store and the interface of each kind of item. A target folder
// asks the asset to convert itself into the folder's format.
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/AssetKinds.h"
#include "assets/PSTTypes.h"

class KVDataStreamOut;

namespace KorvaneMIMEEngineCommon {

class IAsset {
public:
    IAsset() = default;
    virtual ~IAsset() = default;
    // Multi-line description for the progress display and the report.
    virtual std::wstring GetSummary() = 0;
    // Short name; target folders build the output file name from it.
    virtual std::wstring GetName() = 0;
    virtual int GetAssetKind() = 0;
    virtual uint16_t GetAssetFlags() { return m_assetFlags; }
    // Bytes of the item's data; 0 where the asset knows no size.
    virtual int64_t GetSize() = 0;
    // No component renders items as XML; kept for the kinds that answer it.
    virtual bool ConvertToXML(std::ostream& out) = 0;
    // What the last conversion had to leave out of an item it wrote (an
    // attachment missing from the archive, ...), one line each naming the
    // part; empty when the item came out whole.
    virtual std::vector<std::wstring> GetLostParts() { return std::vector<std::wstring>(); }
    // Values of the item that its outputs leave out because the source holds
    // nothing usable for them (a date that is no date, ...), one line each
    // naming the value. They do not make a written item failed; for an item
    // that cannot be written they say why.
    virtual std::vector<std::wstring> GetReportNotes() { return std::vector<std::wstring>(); }

private:
    uint16_t m_assetFlags = 0;
};

class IEmailAsset : public virtual IAsset {
public:
    int GetAssetKind() override { return AssetKindEmail; }
    // The Message-ID where one could be read.
    virtual std::string GetItemKey() = 0;
    // One mbox entry, "From " line included.
    virtual bool ConvertToMBOX(std::ostream& out) = 0;
    // The RFC 822 text, written to the stream (locked meanwhile) as it is made.
    virtual bool ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) = 0;
    virtual bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) = 0;
    ~IEmailAsset() override = default;
};

class IContactAsset : public virtual IAsset {
public:
    int GetAssetKind() override { return AssetKindContact; }
    virtual std::string GetItemKey() = 0;
    // vCard text; style is a VCardStyle.
    virtual bool ConvertToVCF(std::ostream& out, int style) = 0;
    virtual bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) = 0;
    ~IContactAsset() override = default;
};

class ICalendarEventAsset : public virtual IAsset {
public:
    int GetAssetKind() override { return AssetKindCalendarEvent; }
    virtual std::string GetItemKey() = 0;
    // The UIDs of the events its source holds beside it (its calendar
    // folder's), the same set for each of them: a writer that derives a
    // UID for a second copy of a series takes none of these. Null where
    // the source does not tell.
    virtual boost::shared_ptr<const std::set<std::string>> GetSourceUIDs() {
        return boost::shared_ptr<const std::set<std::string>>();
    }
    // VEVENT components; the iCalendar folder passes 0 for both options.
    virtual bool ConvertToICS(std::ostream& out, int option, int reserved) = 0;
    virtual bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) = 0;
    ~ICalendarEventAsset() override = default;
};

class ITaskAsset : public virtual IAsset {
public:
    int GetAssetKind() override { return AssetKindTask; }
    virtual bool ConvertToICS(std::ostream& out, int option, int reserved) = 0;
    virtual bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) = 0;
    ~ITaskAsset() override = default;
};

class INoteAsset : public virtual IAsset {
public:
    int GetAssetKind() override { return AssetKindNote; }
    // The note as plain text.
    virtual bool ConvertToTXT(std::ostream& out) = 0;
    ~INoteAsset() override = default;
};

}  // namespace KorvaneMIMEEngineCommon
