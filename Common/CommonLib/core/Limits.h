#pragma once
// Every limit the engine puts on outside input, in one place, each with the
// reason it exists. Sizes from archives, XML and MIME headers are compared
// with these (and with the bytes really there) before anything is allocated.
#include <climits>
#include <cstddef>
#include <cstdint>

namespace VelquistLimits {

// A single XML document (message, contact or calendar folder) is parsed whole
// in memory; real ones are far smaller, and a larger one is damage or a bomb.
constexpr std::uint64_t kMaxXMLDocumentBytes = 512ull * 1024 * 1024;

// Parsing a document builds a node of 64 bytes for each element, text and
// comment, and 40 for each attribute, beside its copy of the text: a
// document of "<x/>" takes 17 times its size, and within the limit above
// that would be 9 GB. The parse of one document may take this many times
// the document's bytes, or its text's in UTF-8 where that is larger (a
// single-byte encoding of Cyrillic text doubles, of Thai triples), since
// that text is what the parse holds beside the tree (real documents take
// under 3: archive elements have long names and most hold text), and at
// least the floor below, so that no small document is ever refused for its
// shape; a document that needs more is refused, with its name, rather than
// read.
constexpr std::uint64_t kMaxXMLParseBytesPerDocumentByte = 4;
constexpr std::uint64_t kMinXMLParseBytesAllowed = 32ull * 1024 * 1024;

// One archive entry read whole into memory (documents; attachments are
// read piece by piece).
constexpr std::uint64_t kMaxInMemoryEntryBytes = 2ull * 1024 * 1024 * 1024;

// Room for this many central directory records (24 bytes each) is set aside
// before the directory is read: its record count and size come from the
// archive, and a damaged end record can claim a directory as large as the
// file. A directory of more records grows as they are read.
constexpr std::size_t kMaxDirectoryRecordsReserved = 64 * 1024;

// A walk of a streamed archive's local headers may go on into an entry's
// data (a ZIP file stored after zero bytes, which read as the data
// descriptor of an empty entry) and walk on from that entry's true end once
// it is found. What is walked a second time so is bounded by this many times
// the file's size (and at least kMinRewalkBytes): an archive of countless
// such entries would otherwise cost a read of the file for each.
constexpr std::uint64_t kRewalkFileMultiple = 4;
constexpr std::uint64_t kMinRewalkBytes = 64ull * 1024 * 1024;

// Messages attached inside attached messages deeper than this are not taken
// apart: past it an attached message stays one whole part. Real mail nests a
// forward in a forward a few times; GMime bounds nested multiparts itself.
constexpr int kMaxMIMENestingDepth = 64;

// Folder trees deeper than this are damage (or a cycle); the walk stops there.
constexpr int kMaxFolderDepth = 256;

// File-system name components are at most this many bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

// The full path of an output folder is at most this many bytes: the system
// takes paths of PATH_MAX bytes with the closing NUL, and each file the
// folder holds needs a "/" and a name of up to kMaxFileNameBytes more. A
// folder that would lie deeper is made higher up, so all its items can be
// written (and opened again by other programs).
constexpr std::size_t kMaxOutputFolderPathBytes = PATH_MAX - 1 - 1 - kMaxFileNameBytes;

// A folder holding this many entries of one name is hostile or broken; the
// search for a free "name (n)" stops there instead of looping on.
constexpr int kMaxUniqueNameCounter = 1000000;

// One vCard/iCalendar content line (decoded value included); a photo is a few
// megabytes at most, so a longer line is damage and would only eat memory.
constexpr std::size_t kMaxContentLineBytes = 64ull * 1024 * 1024;

// Parameters on one vCard/iCalendar content line; real lines have a handful.
constexpr std::size_t kMaxContentLineParameters = 256;

// RTF groups nested deeper than this share the innermost state; real bodies
// nest a few dozen levels, deeper is damage meant to exhaust memory.
constexpr int kMaxRTFGroupDepth = 1024;

// HTML elements nested deeper than this are left out of the HTML-to-text
// rendering (their text is kept): the HTML parser's work grows with the
// square of the nesting, and real mail nests a few dozen levels.
constexpr int kMaxHTMLNestingDepth = 2048;

// A source .ics or .vcf file is read whole into memory; a calendar of many
// thousands of events is a few megabytes, so a larger file is no calendar.
constexpr std::uint64_t kMaxCalendarFileBytes = 256ull * 1024 * 1024;

// A vCard file is read whole into memory (a card, or a folder's cards in one
// file, photos included); far larger is not an address book.
constexpr std::uint64_t kMaxContactFileBytes = 256ull * 1024 * 1024;

// The folder-state database waits this long in total for a lock another
// connection holds; a lock held longer is stuck, and waiting on would hang
// the run.
constexpr int kDatabaseBusyWaitMilliseconds = 10000;
constexpr int kDatabaseBusyRetryIntervalMilliseconds = 10;

// A recurrence repeats at most every 999 days, weeks, months or years (what
// calendars offer); larger intervals from an archive are damage.
constexpr std::int64_t kMaxRecurrenceInterval = 999;

// A target folder may ask for the same item to be written again; one that
// keeps asking would hang the run, so past this many retries the item fails.
constexpr int kMaxSameItemWriteRetries = 16;

// One .eml file or one message split out of an mbox is held whole in memory;
// a larger one is a damaged mailbox (no separators) rather than mail.
constexpr std::uint64_t kMaxMailMessageBytes = 2ull * 1024 * 1024 * 1024;

// One message written by the engine may grow to what the engine accepts when
// it reads a message back (above); attachments that would take it past are
// left out (and reported), so no archive, however it compresses, makes the
// output of one message grow without end.
constexpr std::uint64_t kMaxWrittenMessageBytes = kMaxMailMessageBytes;

// Date formatters kept per thread for reuse, one per pattern and zone; the
// engine uses a handful of patterns, a calendar a handful of zones, and a
// caller cycling through many must not grow the cache.
constexpr std::size_t kMaxCachedDateFormatters = 64;
// Zones kept per thread for reading iCalendar dates, one per TZID; a
// calendar names a few, and one naming many must not grow the cache.
constexpr std::size_t kMaxCachedZones = 64;

// A picture (a contact photo) is decoded whole, three bytes a pixel, before
// it is re-encoded. Contact pictures are small; these bounds still admit a
// camera's full-size photo. A picture that claims more is damage or a bomb
// and is refused before its pixels are allocated.
constexpr std::uint32_t kMaxPictureSide = 10000;
constexpr std::uint64_t kMaxPicturePixels = 40ull * 1000 * 1000;

// A progressive JPEG is decoded in one pass over the whole picture per scan;
// real ones have about ten, while a small file of thousands of empty scans
// would keep the decoder busy for minutes.
constexpr int kMaxJPEGScans = 500;

// A contact's picture is decoded from its base64 text whole, then re-encoded
// and stored in the contact; real photos are a few megabytes, so a picture
// whose text promises more is damage and is left out before it is decoded.
constexpr std::uint64_t kMaxContactPictureBytes = 64ull * 1024 * 1024;

// Archive dates are read only within the years every output can hold: PST
// times and the recurrence's minutes count from 1601, and vCard and
// iCalendar write four-digit years. A date outside is damage, left out.
constexpr int kEarliestDateYear = 1601;
constexpr int kLatestDateYear = 9999;

// A report line that names a bad value shows at most this many bytes of it:
// enough to recognise it, while a damaged archive's value may run to megabytes.
constexpr std::size_t kMaxReportedValueBytes = 64;

// The run's output folder (and each store's folder in it) is made under the
// next free name when something takes the name first; a name taken this many
// times over is being fought for, and the run gives up rather than loop.
constexpr int kMaxOutputFolderAttempts = 100;

}  // namespace VelquistLimits
