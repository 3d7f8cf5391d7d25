// The archive message's file and mailbox forms (what the EML and mbox stores
// write, straight to their destination) hold exactly the writer's bytes.
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "core/KVDataStream.h"
#include "olm/OLMAssets.h"
#include "support/SampleArchive.h"

namespace {

// An output stream over a string, written in whatever pieces come.
class StringOut : public KVDataStreamOut {
public:
    void Lock() override {}
    void Unlock() override {}
    std::size_t Write(const void* data, std::size_t length) override {
        text.append(static_cast<const char*>(data), length);
        return length;
    }
    bool Flush() override { return true; }
    std::string text;
};

TEST(WriterText, FileAndMailboxFormsHoldTheWritersBytes) {
    REQUIRE_SAMPLE_ARCHIVE();
    velquist_test::Archive archive(velquist_test::SampleArchivePath());
    ASSERT_FALSE(archive.documents.empty());
    for (std::size_t i = 0; i < archive.documents.size(); ++i) {
        SCOPED_TRACE(archive.documents[i]);
        KorvaneMIMEEngineCommon::OLMEmailAsset asset(archive.Message(i), archive.proxy);
        const int start = static_cast<int>(asset.GetMessageTime());
        boost::shared_ptr<StringOut> file = boost::make_shared<StringOut>();
        ASSERT_TRUE(asset.ConvertToEML(file));
        EXPECT_EQ(velquist_test::Convert(asset.GetMessage().get(), archive.proxy.get(), false, start), file->text);
        std::ostringstream mailbox;
        ASSERT_TRUE(asset.ConvertToMBOX(mailbox));
        const std::string message = velquist_test::Convert(asset.GetMessage().get(), archive.proxy.get(), true, start);
        EXPECT_EQ(asset.GetFromLine() + message + (message.back() == '\n' ? "\n" : "\n\n"), mailbox.str());
        EXPECT_TRUE(asset.GetLostParts().empty());
    }
}

// A destination that takes no more bytes: the message does not count as
// written.
TEST(WriterText, RefusedBytesFailTheFileForm) {
    class Refusing : public StringOut {
    public:
        std::size_t Write(const void*, std::size_t) override { return 0; }
    };
    REQUIRE_SAMPLE_ARCHIVE();
    velquist_test::Archive archive(velquist_test::SampleArchivePath());
    KorvaneMIMEEngineCommon::OLMEmailAsset asset(archive.Message(0), archive.proxy);
    EXPECT_FALSE(asset.ConvertToEML(boost::make_shared<Refusing>()));
}

}  // namespace
