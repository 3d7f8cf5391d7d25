#pragma once
// One vCard file read as a contact. The asset keeps the file's text (byte-
// order mark removed, every line ended by CR LF) and copies it when converted.
#include <cstdint>
#include <sstream>
#include <string>

#include "assets/AssetBases.h"
#include "contacts-calendar/VCFParser.h"

namespace KorvaneMIMEEngineCommon {

class VCFContactAsset : public ContactAssetBase {
public:
    // Reads the whole file now; a file that cannot be read (or is larger than
    // the engine accepts) gives an asset that refuses to convert.
    explicit VCFContactAsset(const std::string& path);
    ~VCFContactAsset() override;

    // Copies the text; false when the file could not be read. The style does
    // not matter: the card is copied as it is.
    bool ConvertToVCF(std::ostream& out, int style) override;
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    // Bytes of the file's text after the byte-order mark, before line ends
    // were rewritten.
    int64_t GetSize() override { return m_size; }

    // Parses nothing by itself; callers that want the contact's fields parse
    // the text through it.
    VCFToContactViewConverter& GetViewConverter() { return m_viewConverter; }

private:
    bool Load(const std::string& path);

    std::stringstream m_text;
    int64_t m_size = 0;
    VCFToContactViewConverter m_viewConverter;
    bool m_readable = false;
};

}  // namespace KorvaneMIMEEngineCommon
