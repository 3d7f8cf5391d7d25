/*
 * Holds the table of output formats and the provider factories its rows point to. Each
 * general-tree row's factory turns the user's ExportOptions into the merged and flat kind lists of
 * an OutputGeneralFormatStoreProvider, while the Entourage row builds an MSE store provider
 * instead. Lookups by command-line name and by export number walk the same static table, and a
 * number with no row gets a fixed EML row kept outside the table.
 */
#include "output/OutputFormats.h"

#include <boost/make_shared.hpp>

#include "output/EntourageOutputStoreProvider.h"
#include "output/OutputGeneralFormatStoreProvider.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Kinds the user asked to merge. With neither option set the list is empty, so each kind is
// written one item per file unless a factory adds more kinds.
std::vector<int> MergedKinds(const ExportOptions& options) {
    std::vector<int> kinds;
    if (options.mergeContacts) kinds.push_back(AssetKindContact);
    if (options.mergeCalendar) kinds.push_back(AssetKindCalendarEvent);
    return kinds;
}

// Every general-tree format shares these fixed arguments: no per-source-store subfolder and empty
// open arguments, with the row's store type as the format code.
boost::shared_ptr<IOutputStoreProvider> MakeGeneralProvider(const OutputFormat& format, const std::string& rootDir,
                                                            const std::vector<int>& mergedKinds,
                                                            const std::vector<int>& flatKinds) {
    return boost::make_shared<OutputGeneralFormatStoreProvider>(
        rootDir, format.storeType, mergedKinds, flatKinds, false, boost::shared_ptr<void>(), boost::shared_ptr<void>());
}

// Apple Mail output: contacts, events and tasks always go into one file per
// folder, and they and the notes are gathered in their stores' default
// folders rather than mirrored.
boost::shared_ptr<IOutputStoreProvider> MakeAppleMailProvider(const OutputFormat& format, const std::string& rootDir,
                                                              const ExportOptions& options) {
    std::vector<int> merged = MergedKinds(options);
    // Contacts or events already added by MergedKinds appear twice here; the provider only tests
    // membership, so the duplicates change nothing.
    merged.insert(merged.end(), {AssetKindContact, AssetKindCalendarEvent, AssetKindTask});
    return MakeGeneralProvider(format, rootDir, merged,
                               {AssetKindContact, AssetKindCalendarEvent, AssetKindTask, AssetKindNote});
}

// EML and MBOX: every kind mirrors the source folders, merged only on request.
boost::shared_ptr<IOutputStoreProvider> MakeMirroringProvider(const OutputFormat& format, const std::string& rootDir,
                                                              const ExportOptions& options) {
    return MakeGeneralProvider(format, rootDir, MergedKinds(options), {});
}

boost::shared_ptr<IOutputStoreProvider> MakeEntourageProvider(const OutputFormat&, const std::string& rootDir,
                                                              const ExportOptions&) {
    // Neither the format row nor the options are read: the package always has the same title and
    // takes no merge choices.
    return boost::make_shared<OutputMSEStoreProvider>(rootDir, L"Converted Entourage Archive", false, false);
}

const std::vector<OutputFormat>& Table() {
    // Built on the first call and kept for the run. Rows stay in export-number order because
    // OutputFormats hands this vector straight to a format pop-up.
    static const std::vector<OutputFormat> kFormats = {
        {0, "apple-mail", L"Apple Mail mailboxes", StoreTypeAppleMailArchive, "Apple Import Guide.pdf",
         &MakeAppleMailProvider},
        {1, "entourage", L"Entourage archive package", StoreTypeEntourageArchive, "Outlook Import Guide.pdf",
         &MakeEntourageProvider},
        {2, "eml", L"EML message files", StoreTypeEML, "Thunderbird Import Guide EML.pdf", &MakeMirroringProvider},
        {3, "mbox", L"MBOX mailboxes", StoreTypeMBOX, "", &MakeMirroringProvider},
    };
    return kFormats;
}

// What any export number outside the table stands for.
const OutputFormat kOtherNumberFormat = {-1, "eml", L"EML message files", StoreTypeEML, "", &MakeMirroringProvider};

}  // namespace

const std::vector<OutputFormat>& OutputFormats() { return Table(); }

const OutputFormat* FindOutputFormatByName(const std::string& name) {
    // Exact, case-sensitive comparison; the first matching row wins.
    for (const OutputFormat& format : Table())
        if (name == format.name) return &format;
    return nullptr;
}

const OutputFormat& FindOutputFormatByNumber(int exportNumber) {
    for (const OutputFormat& format : Table())
        if (format.exportNumber == exportNumber) return format;
    // Reached for any number not in the table, for example 7 or -1. This row carries no import
    // guide even though row 2 has one.
    return kOtherNumberFormat;
}

}  // namespace KorvaneMIMEEngineCommon
