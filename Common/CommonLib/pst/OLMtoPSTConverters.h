#pragma once
// The converters that fill PST messages from archive records: mail, contact
// and appointment. Each is made for one Convert with the run's write context
// (back end and named-property map); Convert answers 0 when the message was
// filled and 2 when there was no record. Failures of the PST layers leave
// Convert as exceptions and reach the caller of the asset's ConvertToPST.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <unicode/timezone.h>

#include "assets/PSTTypes.h"

class OLMFileProxy;
class OLMEmailMessage;
class OLMRecipient;
class OLMAttachment;
class OLMContact;
class OLMAppointment;
struct _AppointmentRecurrencePatternStruct;

namespace KorvaneMIMEEngineCommon {

// The results of Convert.
constexpr int kPSTConvertDone = 0;
constexpr int kPSTConvertNoItem = 2;
// An appointment without a valid start is no appointment: nothing written.
constexpr int kPSTConvertNoStart = 3;

// Archive mail: through the MIME converter when the record keeps the
// message's MIME source, else from the record's fields. Saves the target.
class OLMtoPSTMailConverter {
public:
    // Keeps both pointers; the caller owns them. The archive reader may be
    // null (no attachment can then be read).
    OLMtoPSTMailConverter(pstcore::pst_write_context* context, OLMFileProxy* archive)
        : m_context(context), m_archive(archive) {}
    virtual ~OLMtoPSTMailConverter() = default;

    virtual int Convert(OLMEmailMessage* record, boost::shared_ptr<pstcore::message> target);

    // What the last Convert had to leave out (attachments that could not be
    // read or would not fit), one line each.
    const std::vector<std::wstring>& GetLostParts() const { return m_lostParts; }

private:
    bool ConvertFromSource(OLMEmailMessage* record, const boost::shared_ptr<pstcore::message>& target);
    void ConvertEnvelope(OLMEmailMessage* record, const boost::shared_ptr<pstcore::message>& target);
    void ConvertRecipients(OLMEmailMessage* record, const boost::shared_ptr<pstcore::message>& target);
    void ConvertReplyTo(const std::vector<OLMRecipient*>& recipients,
                        const boost::shared_ptr<pstcore::message>& target);
    void ConvertBody(OLMEmailMessage* record, const boost::shared_ptr<pstcore::message>& target);
    void ConvertAttachments(OLMEmailMessage* record, const boost::shared_ptr<pstcore::message>& target);
    void AddFileAttachment(const boost::shared_ptr<pstcore::message>& target, const OLMAttachment& attachment,
                           uint64_t entryOffset);
    void AddEmbeddedMessage(const boost::shared_ptr<pstcore::message>& target, const OLMAttachment& attachment,
                            uint64_t entryOffset);
    // The entry's bytes read piece by piece into `data` (a byte vector, or a
    // PST data builder that keeps them in the blocks they will stay in),
    // within what the message may still take; false (reported, and counted
    // as lost) when it cannot be had.
    template <typename Bytes>
    bool ReadAttachmentEntry(const OLMAttachment& attachment, uint64_t entryOffset, Bytes& data);
    void RecordLostAttachment(const OLMAttachment& attachment, const std::string& what);

    pstcore::pst_write_context* m_context;
    OLMFileProxy* m_archive;
    uint64_t m_attachmentBytes = 0;
    std::vector<std::wstring> m_lostParts;
};

// Archive contact to "IPM.Contact": names, addresses, telephone numbers and
// personal details, up to three e-mail slots and an instant-messaging
// address, the categories, the picture as a contact photo, and a body of the
// notes followed by every value without a property of its own. Saves the
// target.
class OLMtoPSTContactConverter {
public:
    explicit OLMtoPSTContactConverter(pstcore::pst_write_context* context) : m_context(context) {}
    virtual ~OLMtoPSTContactConverter() = default;

    virtual int Convert(OLMContact* record, boost::shared_ptr<pstcore::message> target);
    virtual void ConvertPicture(OLMContact& record, const boost::shared_ptr<pstcore::message>& target);
    // Room for values a derived converter writes; this one writes none.
    virtual void ConvertExtra(OLMContact& record, const boost::shared_ptr<pstcore::message>& target);
    virtual void ConvertNotes(OLMContact& record, const std::wstring& extra,
                              const boost::shared_ptr<pstcore::message>& target);

    // The first address of each kind fills its slot; later ones become
    // lines of `extra`.
    void ConvertEmailAddresses(OLMContact& record, const boost::shared_ptr<pstcore::message>& target,
                               std::wstring& extra, const std::wstring& displayName);

private:
    pstcore::pst_write_context* m_context;
};

// Archive appointment to "IPM.Appointment": times, place, status, reminder,
// categories, the attendees as recipients and, for a series, the recurrence
// blob. Leaves saving to the caller. An item without a valid start is refused
// (kPSTConvertNoStart) before anything is written; an end before the start
// is left out.
class OLMtoPSTCalendarConverter {
public:
    // With ownZone the converter creates, owns and deletes the default zone;
    // without it each Convert takes the record's own zone.
    OLMtoPSTCalendarConverter(pstcore::pst_write_context* context, bool ownZone);
    virtual ~OLMtoPSTCalendarConverter() = default;

    virtual int Convert(OLMAppointment* record, boost::shared_ptr<pstcore::message> target);

    void ConvertAttendees(OLMAppointment& record, const boost::shared_ptr<pstcore::message>& target);
    void ConvertBody(OLMAppointment& record, const boost::shared_ptr<pstcore::message>& target);
    void ConvertRecurrence(_AppointmentRecurrencePatternStruct& pattern,
                           const boost::shared_ptr<pstcore::message>& target);

private:
    pstcore::pst_write_context* m_context;
    std::unique_ptr<icu::TimeZone> m_ownZone;
    const icu::TimeZone* m_zone = nullptr;
};

}  // namespace KorvaneMIMEEngineCommon
