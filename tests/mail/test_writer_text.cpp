// The writer's in-memory form (what the EML and mbox stores use) gives the
// same bytes as its stream form, after whatever the text already held.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "support/SampleArchive.h"

namespace {

TEST(WriterText, SameBytesAsTheStreamFormForEveryMessage) {
    REQUIRE_SAMPLE_ARCHIVE();
    velquist_test::Archive archive(velquist_test::SampleArchivePath());
    ASSERT_FALSE(archive.documents.empty());
    for (std::size_t i = 0; i < archive.documents.size(); ++i) {
        boost::shared_ptr<OLMEmailMessage> message = archive.Message(i);
        for (bool lfOnly : {false, true}) {
            const std::string streamed = velquist_test::Convert(message.get(), archive.proxy.get(), lfOnly);
            KorvaneMIMEEngineCommon::OLMMessageToRFCConverter converter(lfOnly, 1000);
            std::string text = "From x\n";
            EXPECT_EQ(0, converter.ConvertToText(text, message.get(), archive.proxy.get()));
            EXPECT_EQ("From x\n" + streamed, text) << archive.documents[i] << (lfOnly ? " mbox" : " eml");
        }
    }
}

TEST(WriterText, NoMessageLeavesTheTextAsItWas) {
    KorvaneMIMEEngineCommon::OLMMessageToRFCConverter converter(false, 1000);
    std::string text = "kept";
    EXPECT_EQ(2, converter.ConvertToText(text, nullptr, nullptr));
    EXPECT_EQ("kept", text);
}

}  // namespace
