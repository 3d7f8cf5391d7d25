// Archive documents in the encoding they declare, converted to UTF-8 piece
// by piece: what falls on a piece's edge, the first piece deciding whether
// the bytes are in that encoding at all, and a cancel heard between the
// pieces and before the parse (and while the document is read), up to the
// iterators that hand the load's end to the conversion run.
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "assets/ICancelable.h"
#include "core/StringUtilities.h"
#include "olm/OLMArchiveFolders.h"
#include "olm/XMLPropertyContainer.h"
#include "olm/zip/OLMFileProxy.h"
#include "olm_test_support.h"

using namespace KorvaneMIMEEngineCommon;
using velquist_test::ErrorCapture;
using velquist_test::ScratchFolder;

namespace {

const std::string kBodyStart = "<emails><email><OPFMessageCopyBody>";
const std::string kBodyEnd = "</OPFMessageCopyBody></email></emails>";

std::string Declaration(const std::string& name) { return "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n"; }

// A message document declaring `name` whose body is `before`, then `bytes`
// starting `offset` bytes into the document, then `after`; before is padded
// with "a" to put bytes there.
std::string DocumentWithBytesAt(const std::string& name, std::size_t offset, const std::string& bytes,
                                const std::string& after = "tail") {
    const std::string head = Declaration(name) + kBodyStart;
    return head + std::string(offset - head.size(), 'a') + bytes + after + kBodyEnd;
}

std::string BodyOf(const pugi::xml_document& document) {
    return OLMElementText(document.child("emails").child("email").child("OPFMessageCopyBody"));
}

// What follows the padding of a body that begins `offset` bytes after the
// declaration; "(padding lost)" when the padding is not all there.
std::string AfterPadding(const std::string& body, std::size_t offset) {
    const std::size_t padding = offset - kBodyStart.size();
    if (body.size() < padding || body.find_first_not_of('a') != padding) return "(padding lost)";
    return body.substr(padding);
}

// Counts how often the load asks, and says yes from the `yesFrom`th time on.
struct CountingCancel {
    explicit CountingCancel(int from = 0) : yesFrom(from) {}
    OLMCancelQuery Query() {
        return [this] { return ++asked >= yesFrom && yesFrom > 0; };
    }
    int yesFrom;
    int asked = 0;
};

class TestCancel : public ICancelable {
public:
    bool IsCancelled() override { return cancelled; }
    void Cancel() override { cancelled = true; }
    bool cancelled = false;
};

}  // namespace

// A character cut by the edge between two pieces of source comes out whole,
// in charsets of two and four bytes and in a stateful one whose escape
// sequence is cut; so does what lies at the start of a later piece.
TEST(OLMDocumentLoading, ACharacterOnAPieceEdgeComesOutWhole) {
    const std::size_t edge = kUTF8PieceSourceBytes;
    const struct {
        const char* name;
        std::size_t offset;
        std::string bytes;
        std::string utf8;
    } rows[] = {
        {"Shift_JIS", edge - 1, "\x93\xfa", "\xe6\x97\xa5"},            // U+65E5
        {"EUC-JP", edge - 1, "\xb0\xa1", "\xe4\xba\x9c"},               // U+4E9C
        {"GB18030", edge - 2, "\x81\x30\x81\x30", "\xc2\x80"},          // U+0080
        {"GB18030", edge - 3, "\x90\x30\x81\x30", "\xf0\x90\x80\x80"},  // U+10000
        {"ISO-2022-JP", edge - 2, "\x1b$B$\"\x1b(B", "\xe3\x81\x82"},   // U+3042
        {"windows-1252", edge, "\x80", "\xe2\x82\xac"},                 // U+20AC
        {"windows-1252", 2 * edge + 7, "\x93q\x94", "\xe2\x80\x9cq\xe2\x80\x9d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(row.offset));
        const std::string xml = DocumentWithBytesAt(row.name, row.offset, row.bytes);
        pugi::xml_document document;
        const OLMDocumentParse loaded = LoadOLMDocument(document, xml.data(), xml.size());
        EXPECT_TRUE(loaded.parsed) << loaded.parsed.description();
        EXPECT_EQ("", loaded.refusal);
        EXPECT_EQ(row.utf8 + "tail", AfterPadding(BodyOf(document), row.offset - Declaration(row.name).size()));
    }
}

// A byte its declared charset does not have reads as U+FFFD, the engine's
// rule for every conversion, in the first piece as in a later one: the
// document is no less readable for it.
TEST(OLMDocumentLoading, ABadByteIsReplacedInAnyPiece) {
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"ISO-8859-8", "\xbf"},
        {"ISO-8859-7", "\xae"},
        {"Shift_JIS", "\x85\x40"},
        {"EUC-JP", "\xa9\xa1"},
    };
    for (const auto& row : rows) {
        for (std::size_t offset : {std::size_t(100), 2 * kUTF8PieceSourceBytes + 100}) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(offset));
            const std::string xml = DocumentWithBytesAt(row.name, offset, row.bytes);
            pugi::xml_document document;
            const OLMDocumentParse loaded = LoadOLMDocument(document, xml.data(), xml.size());
            EXPECT_TRUE(loaded.parsed);
            EXPECT_EQ("", loaded.refusal);
            EXPECT_EQ("\xef\xbf\xbdtail", AfterPadding(BodyOf(document), offset - Declaration(row.name).size()));
        }
    }
}

// Bytes that do not begin, read in the declared encoding, with the
// declaration they hold are refused at the first piece: the rest is never
// converted (the load, which asks for a cancel after each piece, never
// gets to ask), and the reason names the encoding.
TEST(OLMDocumentLoading, BytesNotInTheDeclaredEncodingAreRefusedAtTheFirstPiece) {
    for (const char* name : {"UTF-16", "UTF-16BE", "UTF-32", "IBM037"}) {
        SCOPED_TRACE(name);
        const std::string xml = DocumentWithBytesAt(name, 3 * kUTF8PieceSourceBytes, "x");
        pugi::xml_document document;
        CountingCancel cancel;
        const OLMDocumentParse loaded = LoadOLMDocument(document, xml.data(), xml.size(), cancel.Query());
        EXPECT_EQ(std::string("declares the encoding \"") + name + "\", which cannot be read", loaded.refusal);
        EXPECT_FALSE(loaded.cancelled);
        EXPECT_FALSE(document.first_child());
        EXPECT_EQ(0, cancel.asked);
    }
}

// A cancel already asked for stops every kind of document before its
// parse: nothing is read, nothing is said to be wrong with it.
TEST(OLMDocumentLoading, ACancelStopsTheLoadBeforeTheParse) {
    const std::string ascii = kBodyStart + "text" + kBodyEnd;
    std::string utf16 = "\xff\xfe";
    for (char c : ascii) utf16 += std::string(1, c) + '\0';
    const std::string rows[] = {ascii, Declaration("UTF-8") + ascii, utf16, Declaration("windows-1252") + ascii,
                                Declaration("Shift_JIS") + ascii};
    for (const std::string& xml : rows) {
        SCOPED_TRACE(xml.substr(0, 40));
        for (bool owned : {false, true}) {
            pugi::xml_document document;
            CountingCancel cancel(1);
            std::vector<unsigned char> bytes(xml.begin(), xml.end());
            const OLMDocumentParse loaded = owned ? LoadOLMDocument(document, std::move(bytes), cancel.Query())
                                                  : LoadOLMDocument(document, xml.data(), xml.size(), cancel.Query());
            EXPECT_TRUE(loaded.cancelled);
            EXPECT_EQ("", loaded.refusal);
            EXPECT_FALSE(document.first_child());
            EXPECT_EQ(1, cancel.asked);
        }
    }
}

// Between two pieces the load asks for a cancel and stops at the first yes;
// without one it asks after every piece and once more before the parse, and
// bytes handed over are let go.
TEST(OLMDocumentLoading, ACancelIsHeardBetweenThePieces) {
    const std::string xml = DocumentWithBytesAt("windows-1252", 4 * kUTF8PieceSourceBytes, "\x80");
    {
        pugi::xml_document document;
        CountingCancel cancel(3);
        const OLMDocumentParse loaded = LoadOLMDocument(document, xml.data(), xml.size(), cancel.Query());
        EXPECT_TRUE(loaded.cancelled);
        EXPECT_EQ(3, cancel.asked);
        EXPECT_FALSE(document.first_child());
    }
    pugi::xml_document document;
    CountingCancel never;
    std::vector<unsigned char> bytes(xml.begin(), xml.end());
    const OLMDocumentParse loaded = LoadOLMDocument(document, std::move(bytes), never.Query());
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(loaded.cancelled);
    EXPECT_TRUE(loaded.parsed);
    EXPECT_GT(never.asked, 5);
    EXPECT_EQ("\xe2\x82\xactail", BodyOf(document).substr(BodyOf(document).size() - 7));
}

// Reading a large document's entry hears a cancel between the pieces read,
// and leaves what it appends to as it was, with no line: nothing is wrong
// with the entry.
TEST(OLMDocumentLoading, ACancelIsHeardWhileADocumentIsRead) {
    const std::size_t kSize = 3 * 1024 * 1024;
    for (const char* method : {"stored", "deflated"}) {
        SCOPED_TRACE(method);
        ScratchFolder scratch;
        OLMFileProxy proxy(velquist_test::MakeArchive(scratch, "big",
                                                      std::string(R"({"entries":[{"name":"big.xml","method":")") +
                                                          method + R"(","fill":[66,)" + std::to_string(kSize) +
                                                          "]}]}"));
        ASSERT_TRUE(proxy.Open());
        OLMZipEntryInfo info;
        proxy.RewindEntries();
        ASSERT_TRUE(proxy.GetNextEntry(info));
        ErrorCapture errors;
        std::vector<unsigned char> out(1, 'x');
        CountingCancel cancel(3);
        EXPECT_FALSE(proxy.ReadEntryData(info.offset, out, cancel.Query()));
        EXPECT_EQ(3, cancel.asked);
        EXPECT_EQ(std::vector<unsigned char>(1, 'x'), out);
        EXPECT_EQ("", errors.Text());
        CountingCancel never;
        EXPECT_TRUE(proxy.ReadEntryData(info.offset, out, never.Query()));
        EXPECT_EQ(kSize + 1, out.size());
        EXPECT_GE(never.asked, 4);
    }
}

// Through the iterators: a load a cancel stopped hands the run one result
// with no item and no error line, where the run hears the cancel as with
// any item; a message is not called unreadable, a contacts document leaves
// that one place and no items.
TEST(OLMDocumentLoading, AnIteratorHandsACancelledLoadToTheRun) {
    const std::string encoding = R"({"declared": "windows-1252", "codec": "cp1252"})";
    ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(
        scratch, "declared",
        R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
             "message_id": "a@example.com", "subject": "Caf\u00e9", "plain": "body", "xml_encoding": )" +
            encoding + R"(}],
           "contacts": [{"path": "Local/Address Book/Contacts.xml",
             "items": [{"OPFContactCopyDisplayName": "Ana"}, {"OPFContactCopyDisplayName": "Li"}],
             "xml_encoding": )" +
            encoding + "}]}");
    int opened = -1;
    auto store = velquist_test::OpenStore(archive, opened);
    ASSERT_EQ(0, opened);
    for (const wchar_t* path : {L"On My Computer/Inbox", L"On My Computer/Address Book/Contacts"}) {
        SCOPED_TRACE(WideToUTF8(path));
        auto folder = velquist_test::FolderAt(store, path);
        ASSERT_TRUE(folder);
        {
            // Read whole without a cancel, to show what the cancel leaves
            // out; let go again, so the next walk loads the document anew.
            const auto items = velquist_test::Walk(folder);
            ASSERT_FALSE(items.empty());
            ASSERT_TRUE(items[0]->GetAsset());
        }

        auto cancel = boost::make_shared<TestCancel>();
        cancel->Cancel();
        ErrorCapture errors;
        auto iterator = folder->CreateAssetIterator(0, boost::shared_ptr<IProgressPresenter>(), cancel,
                                                    boost::shared_ptr<ILogger>());
        ASSERT_EQ(0, iterator->Begin());
        ASSERT_TRUE(iterator->HasNext());
        auto result = iterator->GetCurrent();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->GetAsset());
        EXPECT_EQ("", errors.Text());
        iterator->Increment();
        EXPECT_FALSE(iterator->HasNext());
        if (auto document = boost::dynamic_pointer_cast<OLMDocumentFolder>(folder)) {
            EXPECT_FALSE(document->IsDocumentHeld());
        }
    }
}

namespace {

// The place among its root's children of the element the damage of a
// document falls in, from 0; -1 when there is none.
int CutItemPlace(const pugi::xml_node& cut) {
    if (!cut) return -1;
    int place = 0;
    for (pugi::xml_node node = cut.parent().first_child(); node != cut; node = node.next_sibling())
        if (node.type() == pugi::node_element) ++place;
    return place;
}

std::string Latin1(const std::string& utf8) {
    std::string bytes;
    const std::wstring wide = UTF8ToWide(utf8);
    for (wchar_t c : wide) bytes += static_cast<char>(c);
    return bytes;
}

std::string UTF16LE(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : UTF8ToWide(utf8)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

}  // namespace

// The item a document's damage falls in is told from the bytes the parse
// read, however the document is held: whole items before the damage, or an
// item that ended just before it (only the root's end tag missing, bytes
// after the root), are never taken for it, nor is an item ended by a "</"
// inside its CDATA, comments or attribute values. Where the parsed text is no
// longer at hand (converted and parsed in place, with no way to read it
// again; UTF-16, which the parser converts itself) the last item read is
// taken, and said to be uncertain.
TEST(OLMDocumentLoading, TheItemADamageFallsInIsTold) {
    auto item = [](const std::string& name) {
        return "<contact><OPFContactCopyDisplayName>" + name + "</OPFContactCopyDisplayName></contact>";
    };
    const std::string two = item("Zoë") + item("Ré");
    const struct {
        const char* name;
        std::string xml;
        int cut;   // the place of the item the damage falls in; -1: none
        int last;  // the place of the root's last child, when that is an element; -1 otherwise
    } cases[] = {
        {"whole", "<contacts>" + two + "</contacts>", -1, -1},
        {"cut in the text of the third item", "<contacts>" + two + "<contact><OPFContactCopyDisplayName>Car", 2, 2},
        {"cut in the third item's end tag", "<contacts>" + two + item("Car").substr(0, 73), 2, 2},
        {"cut before the \">\" of the third item's end tag", "<contacts>" + two + item("Car").substr(0, 76), 2, 2},
        {"only the root's end tag missing", "<contacts>" + two, -1, 1},
        {"the root's end tag misspelt", "<contacts>" + two + "</contactz>", -1, 1},
        {"a broken tag after the root", "<contacts>" + two + "</contacts><", -1, 1},
        {"a mismatched end tag in the second item",
         "<contacts>" + item("Zoë") + "<contact><OPFContactCopyDisplayName>Ré</Wrong></contact></contacts>", 1, 1},
        {"an end tag in CDATA, a comment and a processing instruction of the cut item",
         "<contacts>" + item("Zoë") +
             "<contact><OPFContactCopyNotesPlain><![CDATA[</contact>]]><!-- </contact> --><?pi </contact>?>"
             "</OPFContactCopyNotesPlain><OPFContactCopyDisplayName>Ré",
         1, 1},
        {"an attribute value with \"/>\" and \">\" in the cut item",
         "<contacts>" + item("Zoë") + "<contact a=\"/>\" b='>'><OPFContactCopyDisplayName>Ré", 1, 1},
        {"an empty last item, then the damage", "<contacts>" + item("Zoë") + "<contact a=\"x\"/><", -1, 1},
        {"a comment after the last item, then the damage", "<contacts>" + two + "<!-- end --><", -1, -1},
        {"cut in the root's start tag", "<contacts elementCou", -1, -1},
    };
    enum Form { kUTF8, kByteOrderMark, kDeclaredGiven, kDeclaredReadAgain, kDeclaredNotReadAgain, kUTF16 };
    const struct {
        const char* name;
        Form form;
        bool certain;
    } forms[] = {
        {"UTF-8", kUTF8, true},
        {"UTF-8 behind a byte order mark", kByteOrderMark, true},
        {"windows-1252, bytes given", kDeclaredGiven, true},
        {"windows-1252, bytes handed over and read again", kDeclaredReadAgain, true},
        {"windows-1252, bytes handed over for good", kDeclaredNotReadAgain, false},
        {"UTF-16", kUTF16, false},
    };
    for (const auto& c : cases) {
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.name);
            std::string bytes;
            switch (f.form) {
                case kUTF8: bytes = c.xml; break;
                case kByteOrderMark: bytes = "\xEF\xBB\xBF" + c.xml; break;
                case kUTF16: bytes = UTF16LE(c.xml); break;
                default: bytes = Latin1(Declaration("windows-1252") + c.xml); break;
            }
            pugi::xml_document document;
            OLMDocumentParse loaded;
            int readAgain = 0;
            if (f.form == kDeclaredReadAgain || f.form == kDeclaredNotReadAgain) {
                const OLMReadAgain again = [&](std::vector<unsigned char>& out) {
                    ++readAgain;
                    out.assign(bytes.begin(), bytes.end());
                    return true;
                };
                loaded = LoadOLMDocument(document, std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                         OLMCancelQuery(), f.form == kDeclaredReadAgain ? again : OLMReadAgain());
            } else {
                loaded = LoadOLMDocument(document, bytes.data(), bytes.size());
            }
            ASSERT_TRUE(loaded.refusal.empty());
            EXPECT_EQ(c.cut == -1 && c.last == -1 && c.xml.find("</contacts>") == c.xml.size() - 11,
                      bool(loaded.parsed));
            if (f.certain) {
                EXPECT_EQ(c.cut, CutItemPlace(loaded.cutItem));
                EXPECT_EQ(c.cut != -1, loaded.cutItemCertain);
            } else {
                EXPECT_EQ(loaded.parsed ? -1 : c.last, CutItemPlace(loaded.cutItem));
                EXPECT_FALSE(loaded.cutItemCertain);
            }
            // A whole document is never read again.
            EXPECT_EQ(f.form == kDeclaredReadAgain && !loaded.parsed ? 1 : 0, readAgain);
        }
    }
}

// An element's text of nothing but blanks is kept by the parse in every
// encoding, read as it stands by OLMElementTextWithBlanks (a UID of blanks
// is a UID) and as none by every other reading, as it always was; blanks
// between elements stay layout, never text.
TEST(OLMDocumentLoading, TextOfBlanksIsReadOnlyByTheReaderThatAsksForIt) {
    const std::string xml =
        "<r>\n  <a>   </a>\n  <b>\t\r\n</b>\n  <c/>\n  <d> x </d>\n  <e><![CDATA[ ]]></e>\n"
        "  <f> <g/> </f>\n  <h> <!--c--> </h>\n</r>";
    std::string utf16 = "\xff\xfe";
    for (char c : xml) utf16 += std::string(1, c) + '\0';
    const struct {
        const char* name;
        std::string bytes;
    } encodings[] = {{"UTF-8", xml}, {"windows-1252", Declaration("windows-1252") + xml}, {"UTF-16", utf16}};
    const struct {
        const char* element;
        const char* text;
        const char* withBlanks;
    } rows[] = {{"a", "", "   "}, {"b", "", "\t\n"}, {"c", "", ""}, {"d", " x ", " x "},
                {"e", " ", " "},  {"f", "", ""},     {"h", "", ""}};
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        pugi::xml_document document;
        ASSERT_TRUE(LoadOLMDocument(document, encoding.bytes.data(), encoding.bytes.size()).parsed);
        const pugi::xml_node root = document.child("r");
        for (const auto& row : rows) {
            SCOPED_TRACE(row.element);
            EXPECT_EQ(row.text, OLMElementText(root.child(row.element)));
            EXPECT_EQ(row.withBlanks, OLMElementTextWithBlanks(root.child(row.element)));
        }
        std::size_t elements = 0, others = 0;
        for (pugi::xml_node child : root.children()) ++(child.type() == pugi::node_element ? elements : others);
        EXPECT_EQ(7u, elements);
        EXPECT_EQ(0u, others);
        EXPECT_EQ(root.child("f").child("g"), root.child("f").first_child());
        EXPECT_EQ(root.child("f").child("g"), root.child("f").last_child());
        EXPECT_EQ(pugi::node_comment, root.child("h").first_child().type());
        EXPECT_EQ(root.child("h").first_child(), root.child("h").last_child());
    }
}
