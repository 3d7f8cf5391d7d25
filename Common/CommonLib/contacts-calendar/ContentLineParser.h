#pragma once
// Streaming reader of vCard and iCalendar content lines:
//   name *(";" param-name ["=" param-value]) ":" value
// Bytes arrive in any pieces; folded lines are unfolded, every line is split
// into its name, parameters and value, and quoted-printable and base64 values
// are decoded. Each line is reported through two callbacks. The parser knows
// nothing about components (BEGIN/END) or what a property means: its owners
// (VCFParser, ICSParser) do.
//
// Typical use, one parser per parse:
//   ContentLineParser* p = ContentLineParserCreate();
//   ContentLineParserSetUserData(p, this);
//   ContentLineParserSetPropertyCallback(p, &OnProperty);
//   ContentLineParserSetValueCallback(p, &OnValue);
//   int ok = ContentLineParserFeed(p, data, length, 1);
//   ContentLineParserFree(p);
#include <string>
#include <vector>

// One parameter of a content line. `value` is null for a parameter written
// without "=" (a bare vCard 2.1 parameter such as "QUOTED-PRINTABLE").
struct ContentLineParameter {
    const char* name;
    const char* value;
};

// Called once per line when its head is complete (at the ":" that starts the
// value). `params` ends with a {null, null} entry. The name, the list and the
// strings are valid only during the call: the value of the same line is
// decoded into the same memory afterwards.
typedef void (*ContentLineParserPropertyCallback)(void* userData, const char* name, const ContentLineParameter* params);

// Called once per line with the whole decoded value (not NUL-terminated) when
// the value is not empty, then once with (null, 0) to mark the end of the line.
typedef void (*ContentLineParserValueCallback)(void* userData, const char* data, int length);

struct ContentLineParser;

// A new parser, or null when memory is exhausted. Free it with
// ContentLineParserFree; the caller owns it.
ContentLineParser* ContentLineParserCreate();
void ContentLineParserFree(ContentLineParser* parser);

void ContentLineParserSetUserData(ContentLineParser* parser, void* userData);
void ContentLineParserSetPropertyCallback(ContentLineParser* parser, ContentLineParserPropertyCallback callback);
void ContentLineParserSetValueCallback(ContentLineParser* parser, ContentLineParserValueCallback callback);

// Feeds `length` bytes. Returns 1 when every byte was accepted and 0 at the
// first byte the line grammar refuses (empty parameter name or value, an
// unterminated quoted parameter value, an undecodable base64 group, a line or
// parameter list over the engine's limits, exhausted memory); the rest of the
// data is then not read and one "ERROR: " line says why. With `final` set the
// last line is reported even when the data does not end with a line break.
int ContentLineParserFeed(ContentLineParser* parser, const char* data, int length, int final);

// One whole parse, as the vCard and iCalendar readers run it: a fresh parser
// with these callbacks is fed the whole text (in pieces when it is longer
// than one feed can take) and freed. 1 when every line was accepted, 0 when
// a line was refused or no parser could be made (an "ERROR: " line says why).
int ParseContentLines(const std::vector<unsigned char>& text, void* userData,
                      ContentLineParserPropertyCallback propertyCallback, ContentLineParserValueCallback valueCallback);

// Value helpers shared by the vCard and iCalendar readers.

// Undoes text escaping: backslash-n gives a line feed (lower case only),
// backslash-backslash a backslash, backslash before anything else that
// character; a trailing lone backslash is dropped.
std::string UnescapeText(const std::string& text);

// Splits a structured value at every ";" not escaped by an odd run of
// backslashes. Every part but the last is unescaped with UnescapeText; the last
// is returned as written (callers unescape the parts they use). An empty text
// gives one empty part.
std::vector<std::string> SplitStructuredValue(const std::string& text);
