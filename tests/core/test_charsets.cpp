#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/StringUtilities.h"

using KorvaneStringUtilities::GetTextEncodingInfo;
using KorvaneStringUtilities::GetUTF16LEEncodingInfo;
using KorvaneStringUtilities::GetUTF32LEEncodingInfo;
using KorvaneStringUtilities::GetUTF8EncodingInfo;
using KorvaneStringUtilities::TextEncodingInfo;

namespace {

std::vector<char> Bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }
std::string AsString(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

TextEncodingInfoPtr Charset(int codePage) {
    TextEncodingInfoPtr info = GetTextEncodingInfo(codePage);
    EXPECT_TRUE(info) << codePage;
    return info;
}

}  // namespace

TEST(Charsets, EmptyInputGivesEmptyResultEverywhere) {
    EXPECT_TRUE(MultiBytesToUTF16LEBytes("", 0, GetUTF8EncodingInfo()).empty());
    EXPECT_TRUE(UTF16LEBytesToMultiBytes("", 0, GetUTF8EncodingInfo()).empty());
    EXPECT_TRUE(MultiBytesToWide({}, GetUTF8EncodingInfo()).empty());
    EXPECT_TRUE(WideToMultiBytes(L"", GetUTF8EncodingInfo()).empty());
    EXPECT_TRUE(WideToUTF16LEBytes(L"").empty());
    EXPECT_TRUE(UTF16LEBytesToWide("", 0).empty());
    EXPECT_TRUE(UTF16LEBytesToUTF8("", 0).empty());
    EXPECT_TRUE(WideToUTF8(L"").empty());
    EXPECT_TRUE(UTF8ToWide("").empty());
    EXPECT_TRUE(StringToWString("").empty());
    EXPECT_TRUE(EscapeAndFoldText("").empty());
    EXPECT_TRUE(URLEscape("").empty());
}

TEST(Charsets, UTF8ToWideSubstitutesMalformedInput) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"\xC3\xA9", L"\u00E9"},
        {"\xFF", L"\uFFFD"},
        {"a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
        {"ab\xE2\x82", L"ab\uFFFD"},  // sequence cut off at the end
        {"\xC3(", L"\uFFFD("},        // lead byte without continuation
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.wide, UTF8ToWide(c.utf8)) << c.utf8;
}

// Text that is UTF-8 stays byte for byte (a byte order mark, a NUL and
// noncharacters included); each sequence that is not becomes U+FFFD, as
// UTF8ToWide reads it, so that the text is UTF-8 for every writer.
TEST(Charsets, ReplaceMalformedUTF8) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string expected;
        bool replaced;
    };
    const Case cases[] = {
        {"", "", false},
        {"plain ASCII", "plain ASCII", false},
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xF0\x9F\x98\x80",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xF0\x9F\x98\x80",
         false},
        {"\xEF\xBB\xBF"
         "bom",
         "\xEF\xBB\xBF"
         "bom",
         false},
        {std::string("a\0\xEF\xBF\xBF", 5), std::string("a\0\xEF\xBF\xBF", 5), false},
        {"Zo\xFF", "Zo" + fffd, true},
        {"\xFF\xFE", fffd + fffd, true},
        {"ab\xE2\x82", "ab" + fffd, true},                      // cut off at the end
        {"\xC3(", fffd + "(", true},                            // lead byte without continuation
        {"\xC0\x80", fffd + fffd, true},                        // overlong NUL
        {"\xE9t\xE9", fffd + "t" + fffd, true},                 // ISO-8859-1 read as UTF-8
        {"x\x80y", "x" + fffd + "y", true},                     // lone continuation byte
        {"\xED\xA0\x80", fffd + fffd + fffd, true},             // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c.replaced, ReplaceMalformedUTF8(text)) << c.text;
        EXPECT_EQ(c.expected, text) << c.text;
        EXPECT_EQ(UTF8ToWide(c.text), UTF8ToWide(text)) << c.text;
    }
}

TEST(Charsets, SupplementaryCharacterSurvivesEveryForm) {
    const std::wstring grin = L"\U0001F600";
    EXPECT_EQ("\xF0\x9F\x98\x80", WideToUTF8(grin));
    const std::vector<char> utf16 = WideToUTF16LEBytes(grin);
    EXPECT_EQ(Bytes(std::string("\x3D\xD8\x00\xDE", 4)), utf16) << "surrogate pair, low byte first";
    EXPECT_EQ(grin, UTF16LEBytesToWide(utf16.data(), utf16.size()));
    EXPECT_EQ("\xF0\x9F\x98\x80", UTF16LEBytesToUTF8(utf16.data(), utf16.size()));
}

TEST(Charsets, OddAndPartialLengthsAreCut) {
    // Five bytes: two whole UTF-16 units, the fifth byte ignored.
    const char five[] = {'A', 0, 'B', 0, 'C'};
    EXPECT_EQ(L"AB", UTF16LEBytesToWide(five, 5));
    // UTF-16LE to itself is a copy, odd byte included.
    EXPECT_EQ(std::vector<char>(five, five + 5), UTF16LEBytesToMultiBytes(five, 5, GetUTF16LEEncodingInfo()));
    EXPECT_EQ(u"AB", MultiBytesToUTF16LEBytes(five, 5, GetUTF16LEEncodingInfo()));
    // Six bytes of UTF-32LE: one element, two bytes dropped.
    EXPECT_EQ(L"A", MultiBytesToWide(Bytes(std::string("A\0\0\0B\0", 6)), GetUTF32LEEncodingInfo()));
}

TEST(Charsets, LegacyCharsetsDecodeAndEncode) {
    struct Case {
        int codePage;
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {1252, "\x80 caf\xE9", L"\u20AC caf\u00E9"},
        {20127, "\x80", L"\u20AC"},  // served by windows-1252, not ASCII
        {28591, "\xE9", L"\u00E9"},
        {1251, "\xCF\xF0\xE8", L"\u041F\u0440\u0438"},
        {932, "\x93\xFA\x96\x7B", L"\u65E5\u672C"},
        {1201, std::string("\0A\xD8\x3D\xDE\x00", 6), L"A\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, MultiBytesToWide(Bytes(c.bytes), Charset(c.codePage))) << c.codePage;
        EXPECT_EQ(Bytes(c.bytes), WideToMultiBytes(c.text, Charset(c.codePage))) << c.codePage;
    }
}

// Stateful charsets spend escape sequences on every switch, more than four
// bytes per UTF-16 unit; the text must still come out whole.
TEST(Charsets, StatefulCharsetsNeedingMoreThanFourBytesPerUnitAreNotLost) {
    std::wstring mixed;
    std::string expected7;
    std::string expectedJIS;
    for (int i = 0; i < 50; ++i) {
        mixed += L"a\u20ACa\u3042";
        expected7 += "a+IKw-a+MEI-";
        expectedJIS += "a\x1B$B$\"\x1B(B";
        // The € does not exist in ISO-2022-JP; only the check below covers it.
    }
    EXPECT_EQ(expected7, AsString(WideToMultiBytes(mixed, Charset(65000))));
    EXPECT_EQ(mixed, MultiBytesToWide(Bytes(expected7), Charset(65000)));

    std::wstring japanese;
    for (int i = 0; i < 50; ++i) japanese += L"a\u3042";
    EXPECT_EQ(expectedJIS, AsString(WideToMultiBytes(japanese, Charset(50220))));
    EXPECT_EQ(japanese, MultiBytesToWide(Bytes(expectedJIS), Charset(50220)));
}

TEST(Charsets, LongTextRoundTrips) {
    std::string utf8;
    for (int i = 0; i < 20000; ++i) utf8 += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::wstring wide = UTF8ToWide(utf8);
    EXPECT_EQ(80000u, wide.size());
    EXPECT_EQ(utf8, WideToUTF8(wide));
    const std::vector<char> utf16 = WideToUTF16LEBytes(wide);
    EXPECT_EQ(wide, UTF16LEBytesToWide(utf16.data(), utf16.size()));
}

// Every code point, and the values that are none (surrogates, values past
// U+10FFFF, negative ones), come out as ICU's converters write them.
TEST(Charsets, WideToUTF8WritesEveryValueAsTheConvertersDo) {
    std::wstring all;
    for (std::uint32_t value = 0; value <= 0x10FFFF; ++value) all += static_cast<wchar_t>(value);
    for (std::uint32_t value : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) all += static_cast<wchar_t>(value);
    all += L"end";
    const std::string expected = AsString(WideToMultiBytes(all, GetUTF8EncodingInfo()));
    const std::string written = WideToUTF8(all);
    ASSERT_EQ(expected.size(), written.size());
    const auto differs = std::mismatch(expected.begin(), expected.end(), written.begin());
    EXPECT_TRUE(differs.first == expected.end()) << "first difference at byte " << (differs.first - expected.begin());
}

// Handed out piece by piece, a conversion gives the same units as whole,
// in pieces of bounded size, whatever falls on a piece's edge (here
// surrogate pairs and escape sequences of a stateful charset).
TEST(Charsets, PiecesMakeTheWholeConversion) {
    std::string utf8;
    std::u16string units;
    for (int i = 0; i < 40000; ++i) {
        utf8 += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        units += u"x\u00E9\u20AC\U0001F600";
    }
    std::string jis;
    for (int i = 0; i < 40000; ++i) jis += "a\x1B$B$\"\x1B(B";
    const std::vector<char> wide = WideToMultiBytes(UTF8ToWide(utf8), GetUTF32LEEncodingInfo());
    std::vector<char> utf16(reinterpret_cast<const char*>(units.data()),
                            reinterpret_cast<const char*>(units.data()) + units.size() * 2);
    utf16.push_back('!');  // an odd last byte is dropped
    struct Case {
        const char* name;
        std::string bytes;
        TextEncodingInfoPtr charset;
    };
    const Case cases[] = {
        {"UTF-8", utf8, GetUTF8EncodingInfo()},
        {"UTF-16LE", std::string(utf16.begin(), utf16.end()), GetUTF16LEEncodingInfo()},
        {"UTF-32LE", std::string(wide.begin(), wide.end()), GetUTF32LEEncodingInfo()},
        {"ISO-2022-JP", jis, Charset(50220)},
    };
    for (const Case& c : cases) {
        std::u16string joined;
        std::size_t pieces = 0;
        EXPECT_TRUE(MultiBytesToUTF16LEPieces(c.bytes.data(), c.bytes.size(), c.charset,
                                              [&](const char16_t* piece, std::size_t count) {
                                                  EXPECT_GT(count, 0u);
                                                  EXPECT_LE(count, 65536u);
                                                  joined.append(piece, count);
                                                  ++pieces;
                                              }))
            << c.name;
        EXPECT_GT(pieces, 1u) << c.name;
        EXPECT_EQ(MultiBytesToUTF16LEBytes(c.bytes.data(), c.bytes.size(), c.charset), joined) << c.name;
        if (c.charset != Charset(50220)) {
            EXPECT_EQ(units, joined) << c.name;
        }
    }
}

// Converted straight to UTF-8, piece by piece, a text comes out as the two
// conversions through UTF-16 make it, whatever falls on the edge of a piece
// of source or of output (surrogate pairs, four-byte sequences, the escape
// sequences of a stateful charset); the sink is called at least once for
// every piece of source, with at most a bounded piece.
TEST(Charsets, UTF8PiecesMakeTheWholeConversion) {
    std::string utf8;
    std::u16string units;
    for (int i = 0; i < 120000; ++i) {
        utf8 += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        units += u"x\u00E9\u20AC\U0001F600";
    }
    // Legacy text with bytes its charset lacks: replaced as the conversion
    // through UTF-16 replaces them.
    std::string jis, hebrew, japanese;
    for (int i = 0; i < 200000; ++i) {
        jis += "a\x1B$B$\"\x1B(B";
        hebrew += "a\xe0\xbf";
        japanese += "\x93\xfa\x85\x40x";
    }
    const std::vector<char> wide = WideToMultiBytes(UTF8ToWide(utf8), GetUTF32LEEncodingInfo());
    const char* utf16 = reinterpret_cast<const char*>(units.data());
    const struct {
        const char* name;
        std::string bytes;
        TextEncodingInfoPtr charset;
        bool unicode;
    } cases[] = {
        {"UTF-8", utf8, GetUTF8EncodingInfo(), true},
        {"UTF-16LE", std::string(utf16, utf16 + units.size() * 2), GetUTF16LEEncodingInfo(), true},
        {"UTF-32LE", std::string(wide.begin(), wide.end()), GetUTF32LEEncodingInfo(), true},
        {"ISO-2022-JP", jis, Charset(50220), false},
        {"ISO-8859-8", hebrew, Charset(28598), false},
        {"Shift_JIS", japanese, Charset(932), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        std::size_t calls = 0;
        EXPECT_EQ(PieceConversion::kWhole, MultiBytesToUTF8Pieces(c.bytes.data(), c.bytes.size(), c.charset,
                                                                  [&](const char* piece, std::size_t count) {
                                                                      EXPECT_LE(count, 256u * 1024);
                                                                      joined.append(piece, count);
                                                                      ++calls;
                                                                      return true;
                                                                  }));
        EXPECT_GE(calls, (c.bytes.size() + kUTF8PieceSourceBytes - 1) / kUTF8PieceSourceBytes);
        const std::u16string whole = MultiBytesToUTF16LEBytes(c.bytes.data(), c.bytes.size(), c.charset);
        EXPECT_EQ(UTF16LEBytesToUTF8(reinterpret_cast<const char*>(whole.data()), whole.size() * 2), joined);
        if (c.unicode) {
            EXPECT_EQ(utf8, joined);
        }
    }
}

// A sink that says no stops the conversion there.
TEST(Charsets, UTF8PiecesStopWhereTheSinkSaysNo) {
    const std::string text(3 * kUTF8PieceSourceBytes, 'a');
    std::size_t calls = 0;
    std::size_t handedOut = 0;
    EXPECT_EQ(PieceConversion::kStopped, MultiBytesToUTF8Pieces(text.data(), text.size(), GetUTF8EncodingInfo(),
                                                                [&](const char*, std::size_t count) {
                                                                    handedOut += count;
                                                                    return ++calls < 2;
                                                                }));
    EXPECT_EQ(2u, calls);
    EXPECT_LT(handedOut, text.size());
}

// ICU takes at most 2 GB of source and 1 G units of target in one call;
// larger texts are fed to it in windows. A character cut by a window's edge
// (here at 64 MiB) comes out whole.
TEST(Charsets, ConvertsTextsBeyondWhatOneConverterCallTakes) {
    const std::size_t window = 64 * 1024 * 1024;
    std::string text(window - 1, 'a');
    text +=
        "\xE2\x82\xAC"
        "b";
    std::size_t count = 0;
    std::u16string around;  // the units from window - 2 on
    EXPECT_TRUE(MultiBytesToUTF16LEPieces(text.data(), text.size(), GetUTF8EncodingInfo(),
                                          [&](const char16_t* piece, std::size_t n) {
                                              for (std::size_t i = 0; i < n; ++i, ++count)
                                                  if (count >= window - 2) around += piece[i];
                                          }));
    EXPECT_EQ(window + 1, count);
    EXPECT_EQ(u"a\u20ACb", around);
}

TEST(Charsets, UnknownCharsetThrowsNamingIt) {
    TextEncodingInfoPtr bogus(new TextEncodingInfo(99999, 0, "no-such-charset", "Bogus", 0));
    try {
        MultiBytesToUTF16LEBytes("abc", 3, bogus);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("MultiBytesToUTF16LEBytes : ucnv_open failed with no-such-charset, invalid target converter.",
                     e.what());
    }
    try {
        UTF16LEBytesToMultiBytes("a\0", 2, bogus);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("UTF16LEBytesToMultiBytes : ucnv_open failed with no-such-charset, invalid target converter.",
                     e.what());
    }
}

TEST(Charsets, StringToWStringIsStrictUTF8WhateverTheLocale) {
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(L"caf\u00E9 \U0001F600", StringToWString("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xFF", "ab\xC3", "\xC3(", "\x80"}) {
        EXPECT_THROW(StringToWString(bad), boost::system::system_error) << bad;
    }
    unsetenv("LC_ALL");
}

TEST(Charsets, EscapeAndFoldText) {
    const std::string a75(75, 'a');
    std::string escapedCommas;
    for (int i = 0; i < 74; ++i) escapedCommas += "\\,";
    struct Case {
        std::string value;
        std::string escaped;
    };
    const Case cases[] = {
        {a75, a75},
        {a75 + "b", a75 + "\r\n b"},
        {a75 + a75, a75 + "\r\n " + a75},
        {a75 + a75 + "c", a75 + "\r\n " + a75 + "\r\n c"},
        {"a\r\nb", "a\\nb"},
        {"x,y;z\\", "x\\,y\\;z\\\\"},
        {"k:\"v\"", "k:\"v\""},
        // Every line break is one escape, the old Mac one (a lone CR) too.
        {"a\rb\n\nc\r\n\rd", "a\\nb\\n\\nc\\n\\nd"},
        // The other controls no text value holds are left out (TAB stays);
        // nothing after them is lost.
        {"ab\x01\x1D"
         "cd",
         "abcd"},
        {"\x0B", ""},
        {"a\tb\x7F\x1B[31m", "a\tb[31m"},
        {std::string("\0abc", 4), "abc"},
        {std::string("ab\0cd", 5), "abcd"},
        // Escapes and the CR of a CR LF count once, as input bytes.
        {std::string(74, ',') + "\r\n" + "z", escapedCommas + "\r\n \\nz"},
        // A due fold never splits a UTF-8 sequence: it waits for the next character.
        {std::string(74, 'a') + "\xC3\xA9", std::string(74, 'a') + "\xC3\xA9"},
        {std::string(74, 'a') + "\xC3\xA9z", std::string(74, 'a') + "\xC3\xA9\r\n z"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.escaped, EscapeAndFoldText(c.value)) << c.value;
    std::string escapedSemicolons;
    for (int i = 0; i < 100; ++i) escapedSemicolons += "\\;";
    EXPECT_EQ(escapedSemicolons + "\\n", EscapeText(std::string(100, ';') + "\r\n")) << "never folded";
}

// An independent iCalendar reader unfolds and unescapes what we wrote back to
// the value (less its CRs).
TEST(Charsets, EscapedTextReadsBackWithAnIndependentParser) {
    std::string value = "Agenda: one, two; three\\four\r\nnext \"line\"\n";
    for (int i = 0; i < 6; ++i) value += "0123456789abcdefghijklmnopqrstuvwxyz,;\\";
    for (int i = 0; i < 40; ++i) value += "\xC3\xA9\xE2\x82\xAC";  // folds land among multi-byte characters
    const std::string path = std::string(VELQUIST_BINARY_DIR) + "/charsets_escape_check.ics";
    {
        std::ofstream ics(path, std::ios::binary);
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
            << "DESCRIPTION:" << EscapeAndFoldText(value) << "\r\n"
            << "END:VEVENT\r\nEND:VCALENDAR\r\n";
    }
    const std::string command =
        "/usr/bin/python3 -c \"import sys, icalendar; "
        "c = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read()); "
        "sys.stdout.write(str(c.walk('VEVENT')[0]['DESCRIPTION']))\" " +
        path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string parsed;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) parsed.append(buffer, n);
    ASSERT_EQ(0, pclose(pipe));
    std::string expected;
    for (char c : value)
        if (c != '\r') expected += c;
    EXPECT_EQ(expected, parsed);
    std::remove(path.c_str());
}

TEST(Charsets, URLEscape) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {" ", "%20"},
        {"/", "%2F"},
        {"/Inbox/", "%2FInbox%2F"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.escaped, URLEscape(c.text)) << c.text;
}
