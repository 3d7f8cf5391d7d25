// Every message of the real sample archive, written as EML and as mbox text,
// reads back whole with GMime and with Python's email package.
#include <gtest/gtest.h>

#include "WriterTestSupport.h"

using namespace writertest;

namespace {

const std::string kSample = std::string(VELQUIST_SOURCE_DIR) + "/../shared/samples/outlook_example.olm";

// Every attachment of the record reaches the output byte for byte.
void ExpectAttachments(OLMEmailMessage& message, Archive& archive, const ReadMessage& read,
                       const std::string& reader) {
  for (auto it = message.AttachmentsBegin(); it != message.AttachmentsEnd(); ++it) {
    if (it->entryName.empty()) continue;
    std::vector<unsigned char> data;
    ASSERT_TRUE(archive.proxy->ReadEntryData(archive.entries[it->entryName], data));
    const ReadPart* part = read.FindFile(it->name);
    ASSERT_TRUE(part) << reader << " misses attachment " << it->name;
    EXPECT_EQ(std::string(data.begin(), data.end()), part->content) << reader << " " << it->name;
  }
}

}  // namespace

TEST(WriterSample, EveryMessageReadsBackWhole) {
  Archive archive(kSample);
  ASSERT_EQ(7u, archive.documents.size());
  for (std::size_t i = 0; i < archive.documents.size(); ++i) {
    SCOPED_TRACE(archive.documents[i]);
    boost::shared_ptr<OLMEmailMessage> message = archive.Message(i);
    for (bool lfOnly : {false, true}) {
      std::string text = Convert(message.get(), archive.proxy.get(), lfOnly);
      if (lfOnly) {
        EXPECT_EQ(std::string::npos, text.find('\r'));
        text = MboxToMessage(text);
      } else {
        EXPECT_EQ(text, CRLF(text)) << "every line ends in one CR LF";
      }
      const ReadMessage python = ReadWithPython(text);
      const ReadMessage gmime = ReadWithGMime(text);
      EXPECT_EQ("", Join(python.problems)) << text.substr(0, 3000);
      EXPECT_EQ("", Join(gmime.problems));
      std::string subject;
      if (message->GetStringProperty(0x0037001F, subject)) {
        EXPECT_EQ(subject, python.headers.at("subject"));
        EXPECT_EQ(subject, gmime.headers.at("subject"));
      }
      std::string source;
      if (!message->GetSource(source)) {
        std::string plain;
        message->GetPlainTextBody(plain);
        ASSERT_TRUE(python.Find("text/plain"));
        EXPECT_EQ(CRLF(plain), python.Find("text/plain")->content);
        ASSERT_TRUE(gmime.Find("text/plain"));
        EXPECT_EQ(CRLF(plain), gmime.Find("text/plain")->content);
        ExpectAttachments(*message, archive, python, "python");
        ExpectAttachments(*message, archive, gmime, "gmime");
      }
    }
  }
}
