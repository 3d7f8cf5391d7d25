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
    if (how == LocalWalkEnd::kDirectory) {
        NoteNothingLostBeforeTheDirectory();
        return;
    }
    // A cut is said where the file ends; damage where it was found.
    const bool cut = how == LocalWalkEnd::kFileEnds || how == LocalWalkEnd::kInsideEntry;
    const bool inside = how == LocalWalkEnd::kInsideEntry || how == LocalWalkEnd::kEntryEndLost;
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
    ReportErrorLine("OLMFileProxy : ReadNextLocalHeader", "%s local header at %llu; the entries after it are lost",
                    how == LocalWalkEnd::kRefusedHeader ? "unreadable" : "no", at);
    AddNote(true, 1, "The archive \"%s\" is damaged at byte %llu, %s: the entries from there on could not be read. %s",
            m_path.c_str(), at, place.c_str(), counted);
}
