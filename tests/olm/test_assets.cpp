// What the archive's assets show and name before any conversion: summaries,
// item keys, names, message times and mbox "From " lines.
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "olm/OLMAssets.h"
#include "olm_test_support.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

class OLMAssetsInUTC : public ::testing::Test {
protected:
    void SetUp() override {
        // The process TZ variable and the C locale are pinned, and tzset is called after setenv
        // because C time functions read TZ only then. Expected strings such as "09:20:30 +0000"
        // and the "From - " lines then match on any machine.
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        tzset();
        // ICU's default zone is set as well, and adoptDefault takes ownership of the created zone.
        // Without it, ICU-based formatting would still follow the host zone even with TZ pinned.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
};

// Wraps the given children in a one-message emails document and builds a mail asset from those
// bytes, with an empty attachment map and a null file proxy. Tests can then state only the
// elements they care about.
boost::shared_ptr<OLMEmailAsset> MailAsset(const std::string& emailChildren) {
    std::string xml = "<emails><email>" + emailChildren + "</email></emails>";
    boost::shared_ptr<OLMEmailMessage> message(new OLMEmailMessage(xml.data(), xml.size(), OLMAttachmentEntryMap()));
    return boost::shared_ptr<OLMEmailAsset>(new OLMEmailAsset(message, boost::shared_ptr<OLMFileProxy>()));
}

// The headers passed in already end in CRLF, so the added CRLF makes the blank line that ends the
// header block. For example, "Subject: s\r\n" becomes "Subject: s\r\n\r\nbody text\r\n" inside the
// CDATA section.
std::string Source(const std::string& headers) {
    return "<OPFMessageCopySource><![CDATA[" + headers + "\r\nbody text\r\n]]></OPFMessageCopySource>";
}

// The name attribute is written only for a non-null name, so nullptr and "" give two distinct
// inputs. Address("L", "Ann", "a@x") gives <L><emailAddress OPFContactEmailAddressAddress="a@x"
// OPFContactEmailAddressName="Ann"/></L>.
std::string Address(const char* list, const char* name, const char* address) {
    std::string attrs = std::string(" OPFContactEmailAddressAddress=\"") + address + "\"";
    if (name) attrs += std::string(" OPFContactEmailAddressName=\"") + name + "\"";
    return std::string("<") + list + "><emailAddress" + attrs + "/></" + list + ">";
}

}  // namespace

// The stored source's headers take precedence over the record: the record's "Record" From address
// does not appear in the summary. The Date header at +0100 is shown converted to +0000, and the
// encoded-word Subject is decoded.
TEST_F(OLMAssetsInUTC, MessageWithStoredSourceIsDescribedByItsHeaders) {
    auto asset = MailAsset(Source("From: Ann Example <ann@example.com>\r\nDate: Tue, 02 Mar 2021 10:20:30 +0100\r\n"
                                  "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMessage-ID: <abc@example.com>\r\n") +
                           Address("OPFMessageCopyFromAddresses", "Record", "record@example.com"));
    EXPECT_EQ(2, asset->GetAssetKind());
    EXPECT_EQ(L"From : Ann Example <ann@example.com>\r\nDate : Tue, 02 Mar 2021 09:20:30 +0000\r\nSubject : Grüße",
              asset->GetSummary());
    // The item key is the Message-ID header without its angle brackets.
    EXPECT_EQ("abc@example.com", asset->GetItemKey());
    // 10:20:30 +0100 is 09:20:30 UTC. 2021-03-02 00:00 UTC is 1609459200 + 60 days × 86400 =
    // 1614643200, and adding 9h20m30s (33630 s) gives 1614676830.
    EXPECT_EQ(1614676830, asset->GetMessageTime());
    EXPECT_EQ("From - Tue Mar 02 09:20:30 2021\n", asset->GetFromLine());
    EXPECT_FALSE(asset->GetName().empty());
    EXPECT_EQ(0, asset->GetAssetFlags());

    // No Date header, or one that is no date: the message time is 0, and the
    // report shows no date rather than the first second of 1970.
    for (const char* date : {"", "Date: Tue, 30 Feb 2021 10:20:30 +0000\r\n", "Date: garbage\r\n"}) {
        // The three date variants are: no Date header, an impossible day (30 February), and
        // unparsable text. With no From header, the Sender header fills the summary's From field.
        auto undated = MailAsset(Source(std::string("Subject: no date\r\nSender: s@example.com\r\n") + date));
        EXPECT_EQ(0, undated->GetMessageTime()) << date;
        // A message time of 0 still yields a full "From " line at the epoch, while the summary
        // leaves the date empty.
        EXPECT_EQ("From - Thu Jan 01 00:00:00 1970\n", undated->GetFromLine()) << date;
        EXPECT_EQ(L"From : s@example.com\r\nDate : \r\nSubject : no date", undated->GetSummary()) << date;
        // Without a Message-ID header the item key is empty, not derived from anything else.
        EXPECT_EQ("", undated->GetItemKey());
    }
    // The first second of 1970 is a date like any other.
    auto epoch = MailAsset(Source("Subject: epoch\r\nDate: Thu, 01 Jan 1970 00:00:00 +0000\r\n"));
    // A valid header date that happens to be 0 appears in the summary as written in the header, so
    // an empty Date field means only "missing or invalid". From is empty because the source has
    // neither From nor Sender.
    EXPECT_EQ(L"From : \r\nDate : Thu, 01 Jan 1970 00:00:00 +0000\r\nSubject : epoch", epoch->GetSummary());
}

// Outlook for Mac keeps some sources with bare-CR line ends; their headers
// must still be told apart.
TEST_F(OLMAssetsInUTC, SourceWithBareCRLineEndsIsDescribedByItsHeaders) {
    // The header block is terminated by "\r\r", the bare-CR form of a blank line.
    auto asset = MailAsset(
        "<OPFMessageCopySource><![CDATA[From: ann@example.com\rDate: Tue, 02 Mar 2021 10:20:30 +0100\r"
        "Subject: cr only\rMessage-ID: <cr@example.com>\r\rbody\r]]></OPFMessageCopySource>");
    EXPECT_EQ("cr@example.com", asset->GetItemKey());
    // The same instant as the CRLF case, so the Date header was split off correctly from its
    // neighbours.
    EXPECT_EQ(1614676830, asset->GetMessageTime());
    EXPECT_NE(std::wstring::npos, asset->GetSummary().find(L"Subject : cr only"));
}

TEST_F(OLMAssetsInUTC, SourceWithoutHeaderBlockFallsBackToTheRecord) {
    // Collects what is written to the error stream so that a failure message can show why the
    // source was rejected.
    velquist_test::ErrorCapture errors;
    // The source starts with a line break, so its header block is empty and the Subject comes from
    // the record's OPFMessageCopySubject element instead.
    auto asset = MailAsset(
        "<OPFMessageCopySource>\r\nonly a body</OPFMessageCopySource>"
        "<OPFMessageCopySubject>from the record</OPFMessageCopySubject>");
    EXPECT_NE(std::wstring::npos, asset->GetSummary().find(L"Subject : from the record")) << errors.Text();
}

TEST_F(OLMAssetsInUTC, MessageWithoutSourceIsDescribedByItsRecord) {
    // Shows how the record's addresses become the summary's sender. A missing or empty name gives
    // the bare address, and an empty address gives the name alone. From addresses take precedence
    // over the Sender address, and no address at all gives an empty field.
    const struct {
        std::string children;
        std::wstring sender;
    } senders[] = {
        {Address("OPFMessageCopyFromAddresses", nullptr, "a@x"), L"a@x"},
        {Address("OPFMessageCopyFromAddresses", "", "a@x"), L"a@x"},
        {Address("OPFMessageCopyFromAddresses", "Ann", "a@x"), L"Ann <a@x>"},
        {Address("OPFMessageCopyFromAddresses", "Ann", ""), L"Ann"},
        {Address("OPFMessageCopySenderAddress", "Sam", "s@x"), L"Sam <s@x>"},
        {Address("OPFMessageCopySenderAddress", "Sam", "s@x") + Address("OPFMessageCopyFromAddresses", "Ann", "a@x"),
         L"Ann <a@x>"},
        {"", L""},
    };
    for (const auto& s : senders) {
        SCOPED_TRACE(s.children);
        // The record's received time carries no zone. Under the UTC fixture, 2021-03-02T09:20:30
        // is read as 1614676830, the same instant as in the source-based test.
        auto asset = MailAsset(s.children +
                               "<OPFMessageCopySubject>Hi</OPFMessageCopySubject>"
                               "<OPFMessageCopyReceivedTime>2021-03-02T09:20:30</OPFMessageCopyReceivedTime>");
        std::wstring summary = asset->GetSummary();
        // A find result of 0 means the summary starts with exactly this From line.
        EXPECT_EQ(0u, summary.find(L"From : " + s.sender + L"\r\nDate : ")) << summary.c_str();
        // The record date's display format is not pinned here, only that the year is present.
        EXPECT_NE(std::wstring::npos, summary.find(L"2021")) << summary.c_str();
        // "\r\nSubject : Hi" is 14 wide characters (2 + 10 + 2), so finding it at size − 14 proves
        // the Subject line ends the summary.
        EXPECT_EQ(summary.size() - 14, summary.find(L"\r\nSubject : Hi"));
        EXPECT_EQ(1614676830, asset->GetMessageTime());
        EXPECT_EQ("From - Tue Mar 02 09:20:30 2021\n", asset->GetFromLine());
        // Record-only messages have no Message-ID to use, so the key stays empty.
        EXPECT_EQ("", asset->GetItemKey());
    }
    // No date at all: empty in the summary, and now in the "From " line.
    time_t before = time(nullptr);
    // Unlike the source-based case, which gives 0, a record without any date takes the current
    // time. The check therefore brackets it between two clock readings and tests only the "From -
    // " prefix.
    auto undated = MailAsset("<OPFMessageCopySubject>x</OPFMessageCopySubject>");
    EXPECT_EQ(L"From : \r\nDate : \r\nSubject : x", undated->GetSummary());
    EXPECT_GE(undated->GetMessageTime(), before);
    EXPECT_LE(undated->GetMessageTime(), time(nullptr));
    EXPECT_EQ(0u, undated->GetFromLine().find("From - "));
}

TEST_F(OLMAssetsInUTC, SizesAndWhatAnArchiveAssetCannotDo) {
    auto mail = MailAsset("<OPFMessageCopySubject>x</OPFMessageCopySubject>");
    // An asset's size is the wrapped message's size converted to int64_t.
    EXPECT_EQ(static_cast<int64_t>(mail->GetMessage()->GetSize()), mail->GetSize());
    std::ostringstream out;
    // For mail, XML conversion throws, whereas the contact and event assets below return false.
    EXPECT_THROW(mail->ConvertToXML(out), std::runtime_error);
    // Without a PST back end and target there is nothing to fill.
    EXPECT_FALSE(mail->ConvertToPST(nullptr, boost::shared_ptr<pstcore::message>()));
}

TEST_F(OLMAssetsInUTC, ContactAndEventSummaries) {
    pugi::xml_document document;
    // Contacts and appointments share one document. Each asset below wraps a node from it, so the
    // document must outlive them.
    document.load_string(
        "<contacts><contact><OPFContactCopyDisplayName>Zoë: A/B</OPFContactCopyDisplayName></contact>"
        "<contact/></contacts>"
        "<appointments><appointment><OPFCalendarEventCopySummary>Plan</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyStartTime>2021-03-02T09:20:30</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyTimeZone>(UTC-07:00) Mountain Time (US &amp; Canada)"
        "</OPFCalendarEventCopyTimeZone></appointment><appointment/></appointments>");
    pugi::xml_node contact = document.child("contacts").first_child();
    OLMContactAsset named(boost::shared_ptr<OLMContact>(new OLMContact(contact)), boost::shared_ptr<OLMFileProxy>());
    // The display name is kept as is in the summary, colon and slash included, while GetName
    // removes the slash.
    EXPECT_EQ(L"\r\nContact\r\nName : Zoë: A/B", named.GetSummary());
    EXPECT_EQ(std::wstring::npos, named.GetName().find(L'/'));
    EXPECT_EQ(3, named.GetAssetKind());
    EXPECT_EQ("", named.GetItemKey());
    std::ostringstream out;
    EXPECT_FALSE(named.ConvertToXML(out));
    // Unlike mail, a contact asset reports size 0.
    EXPECT_EQ(0, named.GetSize());
    // An empty contact element still produces the labelled lines, with an empty name.
    OLMContactAsset unnamed(boost::shared_ptr<OLMContact>(new OLMContact(contact.next_sibling())),
                            boost::shared_ptr<OLMFileProxy>());
    EXPECT_EQ(L"\r\nContact\r\nName : ", unnamed.GetSummary());

    pugi::xml_node event = document.child("appointments").first_child();
    OLMCalendarAsset planned(boost::shared_ptr<OLMAppointment>(new OLMAppointment(event)),
                             boost::shared_ptr<OLMFileProxy>());
    // The start time is read as UTC and shown in the event's own zone: 09:20:30 minus 7 hours is
    // 02:20:30 -0700. The &amp; in the zone name is decoded by the XML parser.
    EXPECT_EQ(L"Calendar Event\r\nSubject : Plan\r\nStart Date : Tue, 02 Mar 2021 02:20:30 -0700",
              planned.GetSummary());
    EXPECT_EQ(4, planned.GetAssetKind());
    EXPECT_FALSE(planned.ConvertToXML(out));
    OLMCalendarAsset bare(boost::shared_ptr<OLMAppointment>(new OLMAppointment(event.next_sibling())),
                          boost::shared_ptr<OLMFileProxy>());
    // With no subject and no start, both fields stay empty but keep their labels.
    EXPECT_EQ(L"Calendar Event\r\nSubject : \r\nStart Date : ", bare.GetSummary());
}

// Every date the outputs leave out is named in a report note; an event
// without a valid start gets only the reason it is not written.
TEST_F(OLMAssetsInUTC, ReportNotesNameEveryDateLeftOut) {
    // 100 digits, of which the note quotes only the first 64, followed by "...".
    const std::string longValue(100, '7');
    // Each case names the asset type to build, the children of its single element, and the notes
    // expected in order. Order matters: in the event case with an end before its start, the
    // modification-date note comes first. Two invalid addresses in one contact give a single note
    // per field name. A non-UTF-8 source gives no note, and neither do the recurrence dates of an
    // event that is not flagged recurring.
    const struct {
        const char* kind;
        std::string children;
        std::vector<std::wstring> notes;
    } cases[] = {
        {"contact", "<OPFContactCopyBirthday>1980-05-17T00:00:00</OPFContactCopyBirthday>", {}},
        {"contact",
         "<OPFContactCopyBirthday>2021-02-30T00:00:00</OPFContactCopyBirthday>"
         "<OPFContactCopyAnniversary></OPFContactCopyAnniversary>"
         "<OPFContactCopyCustomDate2>1E300</OPFContactCopyCustomDate2>",
         {L"Birthday \"2021-02-30T00:00:00\" is not a valid date; it was left out",
          L"Anniversary \"\" is not a valid date; it was left out",
          L"Date 2 \"1E300\" is not a valid date; it was left out"}},
        {"contact",
         "<OPFContactCopyBirthday>" + longValue + "</OPFContactCopyBirthday>",
         {L"Birthday \"" + std::wstring(64, L'7') + L"...\" is not a valid date; it was left out"}},
        {"event", "", {L"The event has no start date; it was not written"}},
        {"event",
         "<OPFCalendarEventCopyStartTime>garbage</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventCopyEndTime>also garbage</OPFCalendarEventCopyEndTime>",
         {L"Start date \"garbage\" is not a valid date; the event was not written"}},
        {"event",
         "<OPFCalendarEventCopyStartTime>2021-03-01T10:00:00</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventCopyEndTime>2021-03-01T09:00:00</OPFCalendarEventCopyEndTime>"
         "<OPFCalendarEventCopyModDate>-0001-01-01T00:00:00</OPFCalendarEventCopyModDate>",
         {L"Modification date \"-0001-01-01T00:00:00\" is not a valid date; it was left out",
          L"End date \"2021-03-01T09:00:00\" is before the start date \"2021-03-01T10:00:00\"; it was left out"}},
        {"event",
         "<OPFCalendarEventCopyStartTime>2021-03-01T10:00:00</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventCopyEndTime>2021-13-45T99:99:99</OPFCalendarEventCopyEndTime>"
         "<OPFCalendarEventCopyRecurrenceId>x</OPFCalendarEventCopyRecurrenceId>"
         "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"
         "<OPFCalendarEventCopyRecurrence><OPFRecurrenceCopyStartDate>2021-03-00T10:00:00</OPFRecurrenceCopyStartDate>"
         "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
         "<OPFRecurrenceCopyEndDate>never</OPFRecurrenceCopyEndDate><OPFRecurrencePattern>"
         "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType></OPFRecurrencePattern>"
         "</OPFCalendarEventCopyRecurrence>",
         {L"End date \"2021-13-45T99:99:99\" is not a valid date; it was left out",
          L"Recurrence id \"x\" is not a valid date; it was left out",
          L"Recurrence start date \"2021-03-00T10:00:00\" is not a valid date; the event was written without its "
          L"recurrence",
          L"Recurrence end date \"never\" is not a valid date; the event was written without its recurrence"}},
        // A series of no pattern type the recurrence reads has no rule.
        {"event",
         "<OPFCalendarEventCopyStartTime>2021-03-01T10:00:00</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring><OPFCalendarEventCopyRecurrence>"
         "<OPFRecurrencePattern><OPFRecurrencePatternType>OPFRecurrencePatternWe&amp;kly</OPFRecurrencePatternType>"
         "</OPFRecurrencePattern></OPFCalendarEventCopyRecurrence>",
         {L"Recurrence pattern type \"OPFRecurrencePatternWe&kly\" is not a known pattern; the event was written "
          L"without its recurrence"}},
        // Text that is not UTF-8 is named by field, once; an event that is
        // not written gets only the reason.
        {"event",
         "<OPFCalendarEventCopyStartTime>2021-03-01T10:00:00</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventCopySummary>Meet\xFF</OPFCalendarEventCopySummary>"
         "<OPFCalendarEventCopyLocation>Room\xFF</OPFCalendarEventCopyLocation>",
         {L"Text of \"OPFCalendarEventCopySummary\" is not valid UTF-8; each invalid byte sequence was read as "
          L"U+FFFD",
          L"Text of \"OPFCalendarEventCopyLocation\" is not valid UTF-8; each invalid byte sequence was read as "
          L"U+FFFD"}},
        {"event",
         "<OPFCalendarEventCopySummary>Meet\xFF</OPFCalendarEventCopySummary>",
         {L"The event has no start date; it was not written"}},
        {"contact",
         "<OPFContactCopyDisplayName>Zo\xFF</OPFContactCopyDisplayName><OPFContactCopyEmailAddressList>"
         "<contactEmailAddress OPFContactEmailAddressAddress=\"a\xFF@example.com\"/><contactEmailAddress "
         "OPFContactEmailAddressAddress=\"b\xFF@example.com\"/></OPFContactCopyEmailAddressList>",
         {L"Text of \"OPFContactCopyDisplayName\" is not valid UTF-8; each invalid byte sequence was read as U+FFFD",
          L"Text of \"OPFContactEmailAddressAddress\" is not valid UTF-8; each invalid byte sequence was read as "
          L"U+FFFD"}},
        {"mail",
         "<OPFMessageCopySubject>Sub\xFFject</OPFMessageCopySubject>",
         {L"Text of \"OPFMessageCopySubject\" is not valid UTF-8; each invalid byte sequence was read as U+FFFD"}},
        // A message's own source is its bytes, not text.
        {"mail", Source("Subject: s\xFF\r\n"), {}},
        // Not recurring: the recurrence's dates are not read.
        {"event",
         "<OPFCalendarEventCopyStartTime>2021-03-01T10:00:00</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventCopyRecurrence><OPFRecurrenceCopyStartDate>x</OPFRecurrenceCopyStartDate>"
         "</OPFCalendarEventCopyRecurrence>",
         {}},
        {"mail",
         "<OPFMessageCopySentTime>garbage</OPFMessageCopySentTime>"
         "<OPFMessageCopyReceivedTime>2021-03-05T10:11:12</OPFMessageCopyReceivedTime>"
         "<OPFMessageCopyModDate>2021-02-29T00:00:00</OPFMessageCopyModDate>",
         {L"Sent date \"garbage\" is not a valid date; it was left out",
          L"Modification date \"2021-02-29T00:00:00\" is not a valid date; it was left out"}},
        // With its own source the message's record dates are not used.
        {"mail", Source("Subject: s\r\n") + "<OPFMessageCopySentTime>garbage</OPFMessageCopySentTime>", {}},
    };
    // Each branch builds its asset from a fresh document and reads the notes inside that branch. A
    // pugixml node is only a handle into its document, and the document is destroyed at the end of
    // the branch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        const std::string kind = c.kind;
        std::vector<std::wstring> notes;
        if (kind == "mail") {
            notes = MailAsset(c.children)->GetReportNotes();
        } else if (kind == "contact") {
            pugi::xml_document document;
            document.load_string(("<contacts><contact>" + c.children + "</contact></contacts>").c_str());
            OLMContactAsset asset(boost::shared_ptr<OLMContact>(new OLMContact(document.first_child().first_child())),
                                  boost::shared_ptr<OLMFileProxy>());
            notes = asset.GetReportNotes();
        } else {
            pugi::xml_document document;
            document.load_string(
                ("<appointments><appointment>" + c.children + "</appointment></appointments>").c_str());
            OLMCalendarAsset asset(
                boost::shared_ptr<OLMAppointment>(new OLMAppointment(document.first_child().first_child())),
                boost::shared_ptr<OLMFileProxy>());
            notes = asset.GetReportNotes();
        }
        // Vector equality checks count, wording and order together, so an extra, missing or
        // reordered note fails the case.
        EXPECT_EQ(c.notes, notes);
    }
}

// An event without a valid start is not written, in either form, and says
// so on the error stream; its summary shows no start.
TEST_F(OLMAssetsInUTC, EventWithoutValidStartIsNotWritten) {
    pugi::xml_document document;
    // 30 February makes the start invalid, while the end is a real date; the event is still
    // rejected.
    document.load_string(
        "<appointments><appointment><OPFCalendarEventCopySummary>Broken</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyStartTime>2021-02-30T10:00:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2021-03-01T11:00:00</OPFCalendarEventCopyEndTime></appointment></appointments>");
    OLMCalendarAsset asset(boost::shared_ptr<OLMAppointment>(new OLMAppointment(document.first_child().first_child())),
                           boost::shared_ptr<OLMFileProxy>());
    // The summary still shows the subject, with an empty start rather than the raw invalid text.
    EXPECT_EQ(L"Calendar Event\r\nSubject : Broken\r\nStart Date : ", asset.GetSummary());
    // Created after the summary call, so only what ConvertToICS writes to the error stream is
    // captured.
    velquist_test::ErrorCapture errors;
    std::ostringstream out;
    EXPECT_FALSE(asset.ConvertToICS(out, 0, 0));
    // Nothing at all reaches the output stream, not even a partial calendar.
    EXPECT_EQ("", out.str());
    // The error line names the class and method and then repeats the same reason that the report
    // notes give for an event that is not written.
    EXPECT_EQ(
        "ERROR: OLMCalendarAsset : ConvertToICS - Start date \"2021-02-30T10:00:00\" is not a valid date; the event "
        "was not written\n",
        errors.Text());
}
