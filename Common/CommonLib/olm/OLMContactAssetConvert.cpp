// The archive contact's vCard rendering, through the vCard writer.
#include <sstream>

#include "contacts-calendar/VCardWriter.h"
#include "core/ErrorLogFile.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

bool OLMContactAsset::ConvertToVCF(std::ostream& out, int style) {
    if (!m_contact) {
        ReportErrorLine("OLMContactAsset : ConvertToVCF", "the asset holds no contact");
        return false;
    }
    m_conversionNotes.clear();
    // Rendered whole first, so a writer that throws leaves no half card.
    std::stringstream text;
    OLMContactToVCFConverter converter(style);
    if (converter.Convert(text, m_contact.get()) != 0) return false;
    m_conversionNotes = ContactFileNotes();
    out << text.str();
    return static_cast<bool>(out);
}

}  // namespace KorvaneMIMEEngineCommon
