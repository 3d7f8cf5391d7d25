// vCard reader: component tracking, the BEGIN check, and the contact view.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts-calendar/VCFParser.h"
#include "core/KVDataStream.h"
#include "test_vcard_support.h"

namespace {

using velquist_test::ErrorCapture;

// Copies the text into a new byte vector and wraps it in an in-memory stream, so each Parse reads
// its own buffer.
boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> Text(const std::string& text) {
    return MakeMemoryDataStream(boost::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
}

// Records the calls the reader makes.
class Tracer : public VCFParser {
public:
    // One token per callback, each ending in "|": "<code|" at a component start, ">code|" at its
    // end, and "NAME;param=value:value|" for each property.
    std::string log;
    void OnProperty(const ContentLineRecord& record, const std::string& value) override {
        log += record.name;
        // A parameter without a value is still written as name=, hence "PREF=" in the expected
        // log.
        for (const auto& p : record.params) log += ";" + p.first + "=" + p.second;
        log += ":" + value + "|";
    }
    void OnBeginComponent(int code) override { log += "<" + std::to_string(code) + "|"; }
    void OnEndComponent(int code) override { log += ">" + std::to_string(code) + "|"; }
};

TEST(VCardReaderTest, ComponentsAndTheBeginCheck) {
    Tracer tracer;
    ErrorCapture errors;
    EXPECT_EQ(0, tracer.Parse(Text("VERSION:3.0\r\nEND:VCARD\r\nBEGIN:VCARD\r\nTEL;TYPE=WORK;PREF:1\r\n"
                                   "BEGIN:X-OTHER\r\nEND:X-OTHER\r\nEND:VCARD\r\nEND:VCARD\r\n")));
    // The stray END before any BEGIN and the unmatched END after it start no
    // component; the VERSION line before any BEGIN is reported once.
    EXPECT_EQ("<0|TEL;TYPE=WORK;PREF=:1|>0|", tracer.log);
    std::string reported = errors.Text();
    EXPECT_NE(
        std::string::npos,
        reported.find("ERROR: VCFParser : OnContentLineProperty - Property encountered with no BEGIN: VERSION\n"));
    // The trailing unmatched END gets the same no-BEGIN report, with END as the name.
    EXPECT_NE(std::string::npos, reported.find("no BEGIN: END\n"));
}

TEST(VCardReaderTest, RefusedLineEndsTheParseKeepingWhatCameBefore) {
    Tracer tracer;
    ErrorCapture errors;
    // X;:b is refused: Parse returns 2 and makes no further callback, so FN:c never appears while
    // BEGIN and FN:a stay logged.
    EXPECT_EQ(2, tracer.Parse(Text("BEGIN:VCARD\r\nFN:a\r\nX;:b\r\nFN:c\r\n")));
    EXPECT_EQ("<0|FN:a|", tracer.log);
    // A second parse starts afresh.
    tracer.log.clear();
    // Nothing carries over from the refused run: FN:x lies outside any component, so there is no
    // callback and the result is 0.
    EXPECT_EQ(0, tracer.Parse(Text("FN:x\r\n")));
    EXPECT_EQ("", tracer.log);
}

TEST(VCardReaderTest, ContactView) {
    VCFToContactViewConverter view;
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\\,1\r\nFN:Jo\r\nN:Doe;John;;;\r\n"
        "TEL;TYPE=work,voice:111\r\nTEL;TYPE=voice:222\r\nTEL:333\r\n"
        "ADR;TYPE=HOME:;;Main St. 1;Town;;12345;\r\n"
        "EMAIL;TYPE=INTERNET:a@b.c\r\nORG:Acme\\, Inc.\r\nTITLE:Boss\r\nNOTE:line1\\nline2\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nFN:Al\r\nTEL;TYPE=HOME:444\r\nEND:VCARD\r\n";
    ASSERT_EQ(0, view.Parse(Text(text)));
    const ContactView& v = view.GetContactView();
    EXPECT_EQ(L"John Doe", v.displayName);  // N is longer than FN; the later short FN does not replace it
    // The summary follows input order: FN, then N as given and family name, then the phones and
    // the e-mail. ADR, ORG, TITLE, NOTE and the second card's FN:Al add no line, but the second
    // card's phone does.
    EXPECT_EQ(L"Name: Jo\nName: John Doe\nPhone: 111\nPhone: 222\nPhone: 333\nE-Mail: a@b.c\nPhone: 444\n",
              v.summaryText);
    // Phones are keyed by their TYPE code: work,voice under 1, a lone voice under 2, and both the
    // untyped TEL and TYPE=HOME under 0.
    EXPECT_EQ((std::vector<std::wstring>{L"111"}), v.phones.at(1));
    EXPECT_EQ((std::vector<std::wstring>{L"222"}), v.phones.at(2));
    EXPECT_EQ((std::vector<std::wstring>{L"333", L"444"}), v.phones.at(0));
    // The empty ADR parts are dropped and the rest joined with newlines, so ";;Main St.
    // 1;Town;;12345;" gives three lines.
    EXPECT_EQ((std::vector<std::wstring>{L"Main St. 1\nTown\n12345"}), v.addresses.at(0));
    EXPECT_EQ((std::vector<std::wstring>{L"a@b.c"}), v.emails.at(2));
    EXPECT_EQ(L"Acme\\, Inc.", v.organization);  // a lone part is not unescaped
    EXPECT_EQ(L"Boss", v.title);
    EXPECT_EQ(L"line1\nline2", v.note);
    EXPECT_EQ("u\\,1", v.uid);

    // Parsing again resets the view.
    ASSERT_EQ(0, view.Parse(Text("BEGIN:VCARD\r\nFN:Z\r\nEND:VCARD\r\n")));
    EXPECT_EQ(L"Z", view.GetContactView().displayName);
    EXPECT_TRUE(view.GetContactView().phones.empty());
}

// Damaged cards: bytes flipped, dropped and cut at random from a valid one
// never crash or hang the reader; each parse is accepted or refused whole.
TEST(VCardReaderTest, MangledCardsFailCleanly) {
    const std::string valid =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;John;;;\r\nFN:John Doe\r\n"
        "TEL;TYPE=\"work,voice\":1\r\nADR;TYPE=HOME:;;Main\\, 1;Town;;;\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:a=3Db=\r\n c\r\nPHOTO;BASE64:QUJD\r\n RA==\r\nEND:VCARD\r\n";
    const char alphabet[] = ":;=\"\\,\r\n BEGINEND\x80\xff";
    unsigned seed = 4242;
    // A fixed-seed generator, so every run applies the same 3000 damage patterns and a failing
    // text printed by the assertion can be reproduced.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    ErrorCapture errors;
    VCFToContactViewConverter view;
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        // One to six edits per round; the loop stops at an empty text, where next() % text.size()
        // would divide by zero.
        for (int edits = 1 + next() % 6; edits > 0 && !text.empty(); --edits) {
            std::size_t at = next() % text.size();
            switch (next() % 3) {
                case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
                case 1: text.erase(at, 1); break;
                // Keeps at + 1 characters, so a cut never empties the text; only erase can.
                default: text.resize(at + 1); break;
            }
        }
        const int result = view.Parse(Text(text));
        ASSERT_TRUE(result == 0 || result == 2) << text;
    }
}

TEST(VCardReaderTest, TypeParameter) {
    typedef std::vector<std::pair<std::string, std::string>> Params;
    EXPECT_EQ(0, VCFParser::ParseTypeParameter(Params{}));
    EXPECT_EQ(0, VCFParser::ParseTypeParameter(Params{{"CHARSET", "UTF-8"}}));
    EXPECT_EQ(0, VCFParser::ParseTypeParameter(Params{{"type", "home,pref"}}));
    // Two TYPE parameters give 1, the code WORK gets in the contact view, so the first one
    // decides.
    EXPECT_EQ(1, VCFParser::ParseTypeParameter(Params{{"TYPE", "WORK"}, {"TYPE", "HOME"}}));
    EXPECT_EQ(2, VCFParser::ParseTypeParameter(Params{{"TYPE", "pref,work"}}));
    EXPECT_EQ(2, VCFParser::ParseTypeParameter(Params{{"TYPE", ""}}));
}

}  // namespace
