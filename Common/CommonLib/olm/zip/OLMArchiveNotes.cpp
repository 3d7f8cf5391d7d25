#include "olm/zip/OLMArchiveNotes.h"

#include <cstdarg>
#include <cstdio>

#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"
#include "olm/zip/OLMFileProxy.h"

std::string ShownEntryName(const std::string& storedName) {
    const size_t kShownNameBytes = 200;
    std::string visible;
    for (char c : CutForReport(storedName, kShownNameBytes)) {
        if (c == '\0')
            visible += "\\0";
        else
            visible += c;
    }
    return visible;
}

void OLMFileProxy::AddNote(bool entriesLost, uint64_t lostCount, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_notes.push_back(OLMArchiveNote{text, entriesLost, lostCount});
}

// A local header read by its central record: nothing was lost.
void OLMFileProxy::NoteRepairedHeader(const EntryLocation& entry, const std::string& damage) {
    const std::string name = ShownEntryName(OLMStoredName(entry));
    const bool moved = damage != "signature";
    // Data of no bytes has no CRC to find it by: the next record shows where it ends.
    const char* const found = !moved                        ? ""
                              : entry.uncompressedSize != 0 ? ", its data where its CRC finds it"
                                                            : ", its end where the next record begins";
    ReportNoticeLine("OLMFileProxy : GetNextEntry",
                     "entry \"%s\": its local header's %s is damaged; reading it by its "
                     "central directory record",
                     name.c_str(), damage.c_str());
    AddNote(false, 0,
            "The local header of the entry \"%s\" of the archive \"%s\" is damaged (its %s): the entry was read by "
            "its central directory record%s.",
            name.c_str(), m_path.c_str(), damage.c_str(), found);
}

// An entry whose data began with what reads as the data descriptor of an
// empty entry, and whose walk found entries after it that were taken for its
// data: said with how many, and how the entry was read (read; size: to its
// later ending; at: where the walk after the early ending broke off, or
// ended). Where both endings hold (the walk held to the end of a file cut
// short), which cannot be told apart, the note is a warning.
void OLMFileProxy::NoteEntryInsideEntry(const EntryLocation& entry, size_t inside, EarlyEndingRead read, uint64_t size,
                                        uint64_t at) {
    const std::string name = ShownEntryName(OLMStoredName(entry));
    const std::string found = "(" + std::to_string(inside) + (inside == 1 ? " entry)" : " entries)");
    const unsigned long long bytes = size, where = at;
    const char* const early = "begins with bytes that read as the data descriptor of an empty entry";
    const char* const notRead = "what the walk found after them ";
    switch (read) {
        case EarlyEndingRead::kToLaterEnding:
            ReportNoticeLine("OLMFileProxy : ReadNextLocalHeader",
                             "entry \"%s\" %s, after which the walk broke off at byte %llu; reading it to the data "
                             "descriptor that gives its size (%llu bytes)",
                             name.c_str(), early, where, bytes);
            AddNote(
                false, 0,
                "The entry \"%s\" of the archive \"%s\" %s, but the walk of the archive broke off at byte %llu "
                "after them: its data runs on to a data descriptor that gives its size, %llu bytes, after which the "
                "walk goes on, and what the walk found in between %s is its data, not entries of the archive.",
                name.c_str(), m_path.c_str(), early, where, bytes, found.c_str());
            return;
        case EarlyEndingRead::kToEitherEnding:
            ReportWarningLine("OLMFileProxy : ReadNextLocalHeader",
                              "entry \"%s\" %s, and a data descriptor further on gives its size (%llu bytes): either "
                              "may end it; reading it to the later one",
                              name.c_str(), early, bytes);
            AddNote(false, 0,
                    "The entry \"%s\" of the archive \"%s\" %s, and a data descriptor further on gives its size, "
                    "%llu bytes: the archive reads whole either way. It was read to the later one, and what the walk "
                    "found between the two %s was taken for its data, not read as items.",
                    name.c_str(), m_path.c_str(), early, bytes, found.c_str());
            m_notes.back().warning = true;
            return;
        case EarlyEndingRead::kForeignDirectory:
            ReportNoticeLine("OLMFileProxy : ReadNextLocalHeader",
                             "entry \"%s\" %s; what follows them ends in a ZIP file's directory that is not the "
                             "archive's: it was taken for the entry's data",
                             name.c_str(), early);
            AddNote(false, 0,
                    "The entry \"%s\" of the archive \"%s\" %s, but %s%s ended in a ZIP file's directory that is "
                    "not the archive's: it is the entry's data, not entries of the archive.",
                    name.c_str(), m_path.c_str(), early, notRead, found.c_str());
            return;
        case EarlyEndingRead::kCutUnproven:
        case EarlyEndingRead::kBrokeOffUnproven:
        case EarlyEndingRead::kPastRewalkBound: {
            const std::string why =
                read == EarlyEndingRead::kCutUnproven
                    ? std::string("the archive is cut short before its directory shows that the entry ended there")
                : read == EarlyEndingRead::kBrokeOffUnproven
                    ? "the walk of the archive broke off at byte " + std::to_string(where) +
                          " after them, and no data descriptor further on gives its size"
                    : std::string("the archive holds more entries that begin so than its walk goes through again");
            ReportNoticeLine("OLMFileProxy : ReadNextLocalHeader",
                             "entry \"%s\" %s, but %s: what follows them was taken for the entry's data", name.c_str(),
                             early, why.c_str());
            AddNote(false, 0,
                    "The entry \"%s\" of the archive \"%s\" %s, but %s: %s%s may be a ZIP file inside its data, "
                    "and was not read as entries of the archive.",
                    name.c_str(), m_path.c_str(), early, why.c_str(), notRead, found.c_str());
            return;
        }
    }
}

// Said once the walk of the local headers that followed a faulty directory
// ends: nothing is lost when it reached the directory; a walk that ended
// before says its own loss.
void OLMFileProxy::NoteDirectoryGaps(bool walkComplete) {
    const auto added = static_cast<unsigned long long>(m_gapEntries);
    std::string outcome;
    if (added == 1)
        outcome = "the entry it does not describe was read from its local header";
    else if (added > 1)
        outcome = "the " + std::to_string(added) + " entries it does not describe were read from their local headers";
    else if (walkComplete)
        outcome = "its local headers hold no entry it does not describe, so every entry was read";
    else
        outcome = "no entry it does not describe was found before the walk of its local headers ended";
    AddNote(false, 0, "The central directory of the archive \"%s\" %s: %s.", m_path.c_str(), m_directoryFault.c_str(),
            outcome.c_str());
}

// A walk that reached the directory read every entry: what kept the
// directory from being used (a damaged record or end record, bytes lost or
// inserted, other bytes after the archive, zeros padding a copy) cost
// nothing, and the note said at opening says so, so that no reader of the
// report looks for a loss.
void OLMFileProxy::NoteNothingLostBeforeTheDirectory() {
    if (m_unusedDirectoryNote >= m_notes.size()) return;
    char text[2048];
    snprintf(text, sizeof text,
             "The central directory of the archive \"%s\", or the records that end it, are damaged or missing, or "
             "other bytes follow them: its entries were read from their local headers up to the directory, and "
             "none was lost.",
             m_path.c_str());
    m_notes[m_unusedDirectoryNote].text = text;
}

// The note said when the archive opened that its directory could not be
// used, as it finally reads, on standard error: no loss of its own (a walk
// that lost entries says so in a line of its own).
void OLMFileProxy::SayUnusedDirectoryNote() {
    if (m_unusedDirectoryNote < m_notes.size())
        ReportNoticeLine("OLMFileProxy : Open", "%s", m_notes[m_unusedDirectoryNote].text.c_str());
}

// Only a central directory (or an end record) after the last entry shows
// that the walk saw every entry: without one the archive was cut short or is
// damaged there, and how many entries, and so items, followed cannot be
// told. That is said once, as the loss of at least one item, so a run that
// read less than the archive held never ends as a success.
void OLMFileProxy::EndLocalWalk(LocalWalkEnd how, uint64_t position) {
    m_endOfEntries = true;
    if (m_localWalkEnded) return;
    m_localWalkEnded = true;
    // A cancelled listing is no damage: the store it lists for is not opened.
    if (how == LocalWalkEnd::kCancelled) return;
    if (m_gapWalk) NoteDirectoryGaps(how == LocalWalkEnd::kDirectory);
    if (how == LocalWalkEnd::kDirectory) NoteNothingLostBeforeTheDirectory();
    SayUnusedDirectoryNote();
    if (how == LocalWalkEnd::kDirectory) return;
    // A cut is said where the file ends; damage where it was found.
    const bool cut = how == LocalWalkEnd::kFileEnds || how == LocalWalkEnd::kInsideEntry;
    const bool inside =
        how == LocalWalkEnd::kInsideEntry || how == LocalWalkEnd::kEntryEndLost || how == LocalWalkEnd::kRewalkBound;
    const unsigned long long at = cut ? m_fileSize : position;
    const bool first = m_lastLocalEntry.empty() && !inside;
    const std::string place =
        first ? std::string(cut ? "before its first whole entry" : "before its first entry")
              : std::string(inside ? "inside" : "after") + " the entry \"" + ShownEntryName(m_lastLocalEntry) + "\"";
    const char* const counted = "This counts as one failed item, as how many items were lost cannot be told.";
    if (cut) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "\"%s\" is cut short: it ends at byte %llu, %s; the entries after it are lost", m_path.c_str(),
                        at, place.c_str());
        AddNote(true, 1, "The archive \"%s\" is cut short: it ends at byte %llu, %s, and %s is lost. %s",
                m_path.c_str(), at, place.c_str(), first ? "what followed" : "whatever followed that entry", counted);
        return;
    }
    if (how == LocalWalkEnd::kEntryEndLost) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "\"%s\" is damaged at byte %llu, %s, whose end cannot be found; the entries after it are lost",
                        m_path.c_str(), at, place.c_str());
        AddNote(true, 1,
                "The archive \"%s\" is damaged at byte %llu, %s, whose end cannot be found: the entries after it "
                "could not be read. %s",
                m_path.c_str(), at, place.c_str(), counted);
        return;
    }
    if (how == LocalWalkEnd::kRewalkBound) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "\"%s\": the walk stopped at byte %llu, %s, as it would walk again more of the archive than "
                        "it may; the entries after it are lost",
                        m_path.c_str(), at, place.c_str());
        AddNote(true, 1,
                "The archive \"%s\" holds more entries whose data may hide other ZIP files than its walk goes through "
                "again: it stopped at byte %llu, %s, and the entries after it could not be read. %s",
                m_path.c_str(), at, place.c_str(), counted);
        return;
    }
    ReportErrorLine("OLMFileProxy : ReadNextLocalHeader", "%s local header at %llu; the entries after it are lost",
                    how == LocalWalkEnd::kRefusedHeader ? "unreadable" : "no", at);
    AddNote(true, 1, "The archive \"%s\" is damaged at byte %llu, %s: the entries from there on could not be read. %s",
            m_path.c_str(), at, place.c_str(), counted);
}
