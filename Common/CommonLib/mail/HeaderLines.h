#pragma once
// Header lines as the message writer makes them: texts that readers must get
// back exactly (subjects, display names) turned into words a line can be
// folded between, lines folded at white space by GMime, and an attachment's
// file name as a parameter.
#include <cstddef>
#include <string>

namespace KorvaneMIMEEngineCommon {

// RFC 5322: a header line SHOULD NOT pass 78 characters and MUST NOT pass 998.
constexpr std::size_t kFoldedHeaderLineLength = 78;
constexpr std::size_t kMaxHeaderLineLength = 998;

// A subject or a display name made ready for a header. Printable ASCII stays
// as it is (true) unless a reader would take part of it for an encoded word
// ("=?") or one of its words is too long for a folded line; anything else is
// replaced by encoded words (false), which fold between each other.
bool EncodeHeaderText(std::string& text);

// One header line "Name: value" (all ASCII) with its line end: unchanged when
// it fits in 78 characters, otherwise folded at white space by GMime. Empty
// when a line would still pass 998 characters (a single word that long): such
// a header cannot be written.
std::string FoldHeaderLine(const std::string& line, bool lfOnly);

// The same for a structured header (addresses, a content type), folded at
// white space outside quoted strings: readers do not agree on a line end
// inside one (GMime keeps it in the name it reads), and GMime's folder puts
// one there.
std::string FoldStructuredHeaderLine(const std::string& line, bool lfOnly);

// "Content-Disposition: " with the disposition and a "filename" parameter,
// with its line ends. A name of printable ASCII that fits on the line and
// holds no "=?" (which readers would take for an encoded word) is a quoted
// string; any other name is UTF-8 in the RFC 2231 form, split into
// numbered continuations of at most 78 characters a line, each cut between
// characters (readers decode every piece on its own). An empty name gives
// the disposition alone.
std::string FormatContentDisposition(const std::string& disposition, const std::string& fileName, bool lfOnly);

}  // namespace KorvaneMIMEEngineCommon
