// Every message of the real sample archive, written as EML and as mbox text,
// reads back whole with GMime and with Python's email package.
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "olm/OLMAssets.h"
#include "support/SampleArchive.h"

using namespace velquist_test;

namespace {

// Every attachment of the record reaches the output byte for byte.
void ExpectAttachments(OLMEmailMessage& message, Archive& archive, const ReadMessage& read, const std::string& reader) {
    // Attachments with an empty entry name have no archive data to compare and are skipped. Each
    // other attachment is read from the archive by its entry name and matched against the reader's
    // part of the same file name.
    for (auto it = message.AttachmentsBegin(); it != message.AttachmentsEnd(); ++it) {
        if (it->entryName.empty()) continue;
        std::vector<unsigned char> data;
        // A failed ASSERT in a void helper only returns from this helper, so the test still goes
        // on with the next reader and message.
        ASSERT_TRUE(archive.proxy->ReadEntryData(archive.entries[it->entryName], data));
        const ReadPart* part = read.FindFile(it->name);
        ASSERT_TRUE(part) << reader << " misses attachment " << it->name;
        EXPECT_EQ(std::string(data.begin(), data.end()), part->content) << reader << " " << it->name;
    }
}

}  // namespace

// Through the archive asset, as a conversion run writes them.
TEST(WriterSample, EveryMessageReadsBackWhole) {
    REQUIRE_SAMPLE_ARCHIVE();
    Archive archive(SampleArchivePath());
    // The sample archive must hold exactly seven documents; a different sample fails here before
    // any message is checked.
    ASSERT_EQ(7u, archive.documents.size());
    for (std::size_t i = 0; i < archive.documents.size(); ++i) {
        SCOPED_TRACE(archive.documents[i]);
        boost::shared_ptr<OLMEmailMessage> message = archive.Message(i);
        KorvaneMIMEEngineCommon::OLMEmailAsset asset(message, archive.proxy);
        // The false pass writes EML, which must end every line in CR LF. The true pass writes mbox
        // text, which must carry no CR at all.
        for (bool lfOnly : {false, true}) {
            std::string text;
            if (lfOnly) {
                std::ostringstream out;
                ASSERT_TRUE(asset.ConvertToMBOX(out));
                text = out.str();
                // The mbox text must begin with the asset's From line and end in two LF. That From
                // line is cut off before the readers see the message.
                ASSERT_EQ(0u, text.find(asset.GetFromLine()));
                ASSERT_EQ("\n\n", text.substr(text.size() - 2));
                text = text.substr(asset.GetFromLine().size());
                EXPECT_EQ(std::string::npos, text.find('\r'));
                text = MboxToMessage(text);
            } else {
                ASSERT_TRUE(asset.ConvertToEML(boost::make_shared<KVStringData>(&text)));
                std::string again;
                // A second conversion of the same asset must give identical bytes, so nothing in
                // the output may vary from one run to the next.
                ASSERT_TRUE(asset.ConvertToEML(boost::make_shared<KVStringData>(&again)));
                EXPECT_EQ(text, again) << "converting twice gives the same bytes";
                EXPECT_EQ(text, CRLF(text)) << "every line ends in one CR LF";
            }
            const ReadMessage python = ReadWithPython(text);
            const ReadMessage gmime = ReadWithGMime(text);
            EXPECT_EQ("", Join(python.problems)) << text.substr(0, 3000);
            EXPECT_EQ("", Join(gmime.problems));
            std::string subject;
            // Subjects are compared only when the record yields this string property. Both readers
            // must then decode the header to the same text.
            if (message->GetStringProperty(0x0037001F, subject)) {
                EXPECT_EQ(subject, python.headers.at("subject"));
                EXPECT_EQ(subject, gmime.headers.at("subject"));
            }
            std::string source;
            // Bodies and attachments are checked part by part only for records where GetSource
            // gives nothing back.
            if (!message->GetSource(source)) {
                std::string plain;
                message->GetPlainTextBody(plain);
                ASSERT_TRUE(python.Find("text/plain"));
                // The expected text goes through CRLF because the readers see the written line
                // ends, not the record's.
                EXPECT_EQ(CRLF(plain), python.Find("text/plain")->content);
                ASSERT_TRUE(gmime.Find("text/plain"));
                EXPECT_EQ(CRLF(plain), gmime.Find("text/plain")->content);
                std::string html;
                if (message->GetHTMLBody(html)) {
                    ASSERT_TRUE(python.Find("text/html"));
                    EXPECT_EQ(CRLF(html), python.Find("text/html")->content);
                    ASSERT_TRUE(gmime.Find("text/html"));
                    EXPECT_EQ(CRLF(html), gmime.Find("text/html")->content);
                }
                ExpectAttachments(*message, archive, python, "python");
                ExpectAttachments(*message, archive, gmime, "gmime");
            }
        }
    }
}
