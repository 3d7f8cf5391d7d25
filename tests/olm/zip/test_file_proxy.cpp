// The archive byte source over the generator's archives: both reading modes
// must find the same entries with the same bytes, and damaged entries must
// fail alone, with an "ERROR: " line, without costing the others.
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "olm/zip/OLMFileProxy.h"
#include "olm_test_support.h"
#include "support/SampleArchive.h"
#include "support/SpecialFiles.h"
#include "support/SystemCallCount.h"

using velquist_test::ErrorCapture;
using velquist_test::ScratchFolder;

namespace {

struct Entry {
    std::string name;
    uint64_t offset;
    uint64_t size;
};

std::vector<Entry> Enumerate(OLMFileProxy& proxy) {
    std::vector<Entry> entries;
    proxy.RewindEntries();
    OLMZipEntryInfo info;
    while (proxy.GetNextEntry(info)) entries.push_back(Entry{info.name, info.offset, info.size});
    return entries;
}

std::string ReadWhole(OLMFileProxy& proxy, uint64_t offset, bool* ok = nullptr) {
    std::vector<unsigned char> bytes;
    bool read = proxy.ReadEntryData(offset, bytes);
    if (ok) *ok = read;
    return std::string(bytes.begin(), bytes.end());
}

// Copies an entry through the streaming interface in pieces of `chunk` bytes.
std::string Stream(OLMFileProxy& proxy, uint64_t offset, uint32_t chunk, bool* failed = nullptr) {
    std::string text;
    if (proxy.OpenEntry(offset) && proxy.Seek(0, 0)) {
        std::vector<char> buffer(chunk);
        int64_t n;
        while ((n = proxy.Read(buffer.data(), chunk)) > 0) text.append(buffer.data(), static_cast<size_t>(n));
    }
    if (failed) *failed = proxy.HasReadError();
    proxy.CloseCurrentEntry();
    return text;
}

// The entry reads as expected whole and streamed in pieces of `chunk`
// bytes, and neither read fails (what was logged meanwhile, where errors
// captures it, said with a failed whole read).
void ExpectReadsWhole(OLMFileProxy& proxy, uint64_t offset, const std::string& expected, uint32_t chunk,
                      ErrorCapture* errors = nullptr) {
    bool ok = false;
    EXPECT_EQ(expected, ReadWhole(proxy, offset, &ok));
    EXPECT_TRUE(ok) << (errors ? errors->Text() : std::string());
    bool failed = true;
    EXPECT_EQ(expected, Stream(proxy, offset, chunk, &failed));
    EXPECT_FALSE(failed);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Entry* Find(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// The proxy lists what the reference lists (expected), each entry of the
// same size and bytes, and no note of it says an entry was lost.
void ExpectTheReferenceEntries(OLMFileProxy& proxy, OLMFileProxy& reference, const std::vector<Entry>& expected) {
    const std::vector<Entry> listed = Enumerate(proxy);
    ASSERT_EQ(expected.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, listed[i].name);
        EXPECT_EQ(expected[i].size, listed[i].size);
        bool ok = false;
        EXPECT_EQ(ReadWhole(reference, expected[i].offset), ReadWhole(proxy, listed[i].offset, &ok));
        EXPECT_TRUE(ok);
    }
    for (const OLMArchiveNote& note : proxy.GetNotes()) EXPECT_FALSE(note.entriesLost) << note.text;
}

}  // namespace

// Every variant of the sample archive yields the same entries and bytes,
// read whole and streamed in odd and one-byte pieces.
TEST(OLMFileProxy, AllArchiveFormsYieldTheSameEntries) {
    ScratchFolder scratch;
    OLMFileProxy reference(velquist_test::MakePresetArchive(scratch, "sample"));
    ASSERT_TRUE(reference.Open());
    std::vector<Entry> expected = Enumerate(reference);
    ASSERT_EQ(15u, expected.size());
    std::map<std::string, std::string> contents;
    for (const Entry& e : expected) contents[e.name] = ReadWhole(reference, e.offset);

    const struct {
        const char* preset;
        bool localHeaderMode;
    } forms[] = {{"sample-deflated", false},
                 {"sample-no-zip64", false},
                 {"sample-no-central-directory", true},
                 {"sample-no-end-record", true},
                 {"sample-no-zip64-locator", true}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.preset);
        ErrorCapture errors;
        OLMFileProxy proxy(velquist_test::MakePresetArchive(scratch, form.preset));
        ASSERT_TRUE(proxy.Open());
        EXPECT_EQ(form.localHeaderMode, proxy.IsLocalHeaderMode());
        std::vector<Entry> entries = Enumerate(proxy);
        ASSERT_EQ(expected.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].name);
            EXPECT_EQ(expected[i].name, entries[i].name);
            EXPECT_EQ(expected[i].size, entries[i].size);
            // 0 stands for "no entry" in attachment tables, so no real entry
            // (the first one in local-header mode included) may have it.
            EXPECT_NE(0u, entries[i].offset);
            EXPECT_EQ(contents[entries[i].name], ReadWhole(proxy, entries[i].offset));
            bool failed = true;
            EXPECT_EQ(contents[entries[i].name], Stream(proxy, entries[i].offset, 7, &failed));
            EXPECT_FALSE(failed);
            EXPECT_EQ(contents[entries[i].name], Stream(proxy, entries[i].offset, 1));
        }
    }
}

TEST(OLMFileProxy, WhatIsNoArchiveDoesNotOpen) {
    ScratchFolder scratch;
    ErrorCapture errors;
    OLMFileProxy text(velquist_test::WriteFile(scratch, "notes.olm", "Just some text, certainly no archive.\n"));
    EXPECT_FALSE(text.Open());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: OLMFileProxy : Open - ")) << errors.Text();
    EXPECT_NE(std::string::npos, errors.Text().find("is not a ZIP archive"));
    EXPECT_EQ("it is not a ZIP archive, or one too damaged to read", text.GetUnreadableReason());

    OLMFileProxy empty(velquist_test::WriteFile(scratch, "empty.olm", ""));
    EXPECT_FALSE(empty.Open());
    OLMFileProxy missing(scratch.Path("missing.olm"));
    EXPECT_FALSE(missing.Open());
    OLMFileProxy prefixed(velquist_test::MakePresetArchive(scratch, "not-a-zip"));
    EXPECT_FALSE(prefixed.Open());
}

namespace {

// Whether the proxy's Open came back within a generous wait (opened then
// holds its answer). An Open that waits on a named pipe at path is let go
// by writers that come and go, so that the test fails instead of hanging.
bool OpenReturns(const std::shared_ptr<OLMFileProxy>& proxy, const std::string& path, bool& opened) {
    const auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    std::thread([proxy, answer] { answer->set_value(proxy->Open()); }).detach();
    if (result.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        opened = result.get();
        return true;
    }
    for (int tries = 0; tries < 300 && result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++tries)
        velquist_test::ReleasePipeReaders(path);
    return false;
}

}  // namespace

// Only a regular file, or a link to one, is opened: anything else is refused
// at once, without a read, and the reason says what the path is. A named
// pipe in particular is not waited on for a writer.
TEST(OLMFileProxy, OnlyRegularFilesOpen) {
    ScratchFolder scratch;
    const std::string archive = velquist_test::MakePresetArchive(scratch, "sample");
    const std::string pipe = scratch.Path("pipe.olm");
    const std::string socket = scratch.Path("socket.olm");
    const std::string folder = scratch.Path("folder.olm");
    ASSERT_TRUE(velquist_test::MakeNamedPipe(pipe));
    ASSERT_TRUE(velquist_test::MakeSocketFile(socket));
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    boost::filesystem::create_symlink(archive, scratch.Path("link-to-archive.olm"));
    boost::filesystem::create_symlink(pipe, scratch.Path("link-to-pipe.olm"));
    const struct {
        std::string path;
        std::string reason;  // empty: it opens
    } cases[] = {
        {pipe, "it is a named pipe"},
        {scratch.Path("link-to-pipe.olm"), "it is a named pipe"},
        {socket, "it is a socket"},
        {folder, "it is a folder"},
        {"/dev/null", "it is a character device"},
        {"/dev/zero", "it is a character device"},
        {scratch.Path("missing.olm"), "it does not exist"},
        {scratch.Path("link-to-archive.olm"), ""},
        {archive, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ErrorCapture errors;
        const auto proxy = std::make_shared<OLMFileProxy>(c.path);
        bool opened = false;
        ASSERT_TRUE(OpenReturns(proxy, c.path, opened)) << "Open waited on the path";
        EXPECT_EQ(c.reason.empty(), opened);
        EXPECT_EQ(c.reason, proxy->GetUnreadableReason());
        // The caller says the refusal, with the path: the reader adds no
        // second line of its own.
        if (!c.reason.empty()) {
            EXPECT_EQ("", errors.Text());
        }
    }
    const auto link = std::make_shared<OLMFileProxy>(scratch.Path("link-to-archive.olm"));
    ASSERT_TRUE(link->Open());
    EXPECT_EQ(15u, Enumerate(*link).size());
}

TEST(OLMFileProxy, ArchiveWithoutEntriesYieldsNone) {
    ScratchFolder scratch;
    OLMFileProxy proxy(velquist_test::MakePresetArchive(scratch, "empty"));
    ASSERT_TRUE(proxy.Open());
    EXPECT_TRUE(Enumerate(proxy).empty());
}

// ZIP names may be up to 65535 bytes; a deep folder path is a real entry and
// must come through whole in both reading modes.
TEST(OLMFileProxy, LongEntryNamesComeThroughWhole) {
    const std::string longName = "Local/" + std::string(600, 'd') + "/" + std::string(700, 'e') + ".txt";
    for (const char* cut : {"null", "\"central_directory\""}) {
        SCOPED_TRACE(cut);
        ScratchFolder scratch;
        OLMFileProxy proxy(velquist_test::MakeArchive(
            scratch, "long",
            std::string(R"({"cut":)") + cut + R"(,"entries":[{"name":")" + longName + R"(","data":"abc"}]})"));
        ASSERT_TRUE(proxy.Open());
        std::vector<Entry> entries = Enumerate(proxy);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(longName, entries[0].name);
        std::vector<unsigned char> data;
        ASSERT_TRUE(proxy.ReadEntryData(entries[0].offset, data));
        EXPECT_EQ("abc", std::string(data.begin(), data.end()));
    }
}

TEST(OLMFileProxy, ReadsFollowTheSeekPositionAndNeedAnEntry) {
    for (const char* cut : {"null", "\"central_directory\""}) {
        SCOPED_TRACE(cut);
        ScratchFolder scratch;
        ErrorCapture errors;
        OLMFileProxy proxy(velquist_test::MakeArchive(
            scratch, "one", std::string(R"({"cut":)") + cut + R"(,"entries":[{"name":"a.txt","data":"abcdefgh"}]})"));
        ASSERT_TRUE(proxy.Open());
        std::vector<Entry> entries = Enumerate(proxy);
        ASSERT_EQ(1u, entries.size());
        char buffer[16];
        EXPECT_EQ(0, proxy.Read(buffer, sizeof buffer));  // nothing open yet

        const struct {
            uint64_t offset;
            int whence;
            bool accepted;
            const char* rest;  // what a read then gives (reads move the position on)
        } seeks[] = {{3, 0, true, "defgh"}, {10, 2, false, ""},   {7, 2, true, "bcdefgh"}, {1, 7, false, ""},
                     {12, 1, true, ""},     {15, 2, true, "fgh"}, {0, 0, true, "abcdefgh"}};
        ASSERT_TRUE(proxy.OpenEntry(entries[0].offset));
        for (const auto& seek : seeks) {
            SCOPED_TRACE(seek.offset);
            EXPECT_EQ(seek.accepted, proxy.Seek(seek.offset, seek.whence));
            int64_t n = proxy.Read(buffer, sizeof buffer);
            EXPECT_EQ(seek.rest, std::string(buffer, static_cast<size_t>(n)));
        }
        proxy.CloseCurrentEntry();
        EXPECT_EQ(0, proxy.Read(buffer, sizeof buffer));
        EXPECT_FALSE(proxy.OpenEntry(0));
    }
}

// The message writer asks for an attachment 5,700 bytes at a time; the entry
// is still read in large pieces, one system call each, in both modes.
TEST(OLMFileProxy, SmallReadsOfAnEntryCostOneCallPerLargePiece) {
    const uint64_t kSize = 4 * 1024 * 1024;
    for (const char* cut : {"null", "\"central_directory\""}) {
        SCOPED_TRACE(cut);
        ScratchFolder scratch;
        OLMFileProxy proxy(velquist_test::MakeArchive(scratch, "big",
                                                      std::string(R"({"cut":)") + cut +
                                                          R"(,"entries":[{"name":"big.bin","fill":[65,)" +
                                                          std::to_string(kSize) + "]}]}"));
        ASSERT_TRUE(proxy.Open());
        std::vector<Entry> entries = Enumerate(proxy);
        ASSERT_EQ(1u, entries.size());
        const uint64_t before = velquist_test::ReadCallCount();
        bool failed = true;
        const std::string bytes = Stream(proxy, entries[0].offset, 5700, &failed);
        const uint64_t reads = velquist_test::ReadCallCount() - before;
        EXPECT_FALSE(failed);
        EXPECT_EQ(std::string(kSize, 'A'), bytes);
        // 4 MiB is 64 pieces of 64 KiB; through a 4 KB stdio buffer it took
        // over a thousand reads (and as many seeks).
        EXPECT_LE(reads, 64u + 4u);
    }
}

// A streamed entry's CRC is given again by the data descriptor after its
// data. Listing reads none of the descriptors (each was one more read per
// entry); only a read whose data does not fit its record's CRC takes the
// descriptor's (a read looks at the descriptor only for the sizes there), and
// an entry whose record's CRC is damaged reads whole by its descriptor's,
// said once, whichever way and however often it is read.
TEST(OLMFileProxy, AStreamedEntrysDescriptorIsReadOnlyWhereItsDataDoesNotFitItsRecord) {
    const int kEntries = 400;
    std::string entries;
    for (int i = 0; i < kEntries; ++i)
        entries += std::string(i ? "," : "") + R"({"name":"e)" + std::to_string(i) + R"(.txt","data":"entry )" +
                   std::to_string(i) + R"("})";
    ScratchFolder scratch;
    // Record 1's CRC, a byte of it changed.
    OLMFileProxy proxy(velquist_test::MakeArchive(
        scratch, "streamed",
        R"({"data_descriptors": true, "change_bytes": [{"central_record": 1, "at": 16, "to": 17}], "entries": [)" +
            entries + "]}"));
    ASSERT_TRUE(proxy.Open());
    ASSERT_FALSE(proxy.IsLocalHeaderMode());
    const uint64_t before = velquist_test::ReadCallCount();
    const std::vector<Entry> listed = Enumerate(proxy);
    const uint64_t reads = velquist_test::ReadCallCount() - before;
    ASSERT_EQ(static_cast<size_t>(kEntries), listed.size());
    EXPECT_LT(reads, static_cast<uint64_t>(kEntries) / 4);
    EXPECT_TRUE(proxy.GetReadNotes().empty());

    ErrorCapture errors;
    bool ok = false;
    EXPECT_EQ("entry 0", ReadWhole(proxy, listed[0].offset, &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(proxy.GetReadNotes().empty());
    bool failed = true;
    EXPECT_EQ("entry 1", Stream(proxy, listed[1].offset, 3, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ("entry 1", ReadWhole(proxy, listed[1].offset, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ("entry 1", Stream(proxy, listed[1].offset, 64, &failed));
    EXPECT_FALSE(failed);
    ASSERT_EQ(1u, proxy.GetReadNotes().size());
    EXPECT_NE(std::string::npos, proxy.GetReadNotes()[0].text.find("\"e1.txt\""));
    EXPECT_NE(std::string::npos,
              proxy.GetReadNotes()[0].text.find("disagrees with the data descriptor after its data on its CRC: the "
                                                "entry was read by its data descriptor, which its data fits."));
    EXPECT_EQ(std::string::npos, errors.Text().find("ERROR")) << errors.Text();
}

// Each damaged entry fails by itself in both modes; the healthy entries
// around it read whole.
TEST(OLMFileProxy, DamagedEntriesFailAloneInBothModes) {
    const struct {
        const char* name;
        const char* damagedEntry;  // JSON of the entry between two healthy ones
        const char* message;       // what the error line says
    } cases[] = {
        {"crc", R"({"name":"bad.txt","data":"bravo","bad_crc":true})", "CRC mismatch"},
        {"crc-deflated", R"({"name":"bad.txt","data":"bravo bravo bravo","method":"deflated","bad_crc":true})",
         "CRC mismatch"},
        {"bomb", R"({"name":"bad.txt","fill":[0,4000],"method":"deflated","declared_size":400000000000})", "bad.txt"},
    };
    for (const auto& c : cases) {
        for (const char* cut : {"null", "\"central_directory\""}) {
            SCOPED_TRACE(std::string(c.name) + " cut " + cut);
            ScratchFolder scratch;
            std::string description = std::string(R"({"cut":)") + cut +
                                      R"(,"entries":[{"name":"a.txt","data":"alpha"},)" + c.damagedEntry +
                                      R"(,{"name":"c.txt","data":"charlie"}]})";
            ErrorCapture errors;
            OLMFileProxy proxy(velquist_test::MakeArchive(scratch, c.name, description));
            ASSERT_TRUE(proxy.Open());
            std::vector<Entry> entries = Enumerate(proxy);
            const Entry* bad = Find(entries, "bad.txt");
            ASSERT_NE(nullptr, bad);
            bool ok = true;
            std::vector<unsigned char> out(3, 'x');
            EXPECT_FALSE(proxy.ReadEntryData(bad->offset, out));
            EXPECT_EQ(3u, out.size()) << "a failed read appends nothing";
            EXPECT_NE(std::string::npos, errors.Text().find(c.message)) << errors.Text();
            bool failed = false;
            Stream(proxy, bad->offset, 64, &failed);
            EXPECT_TRUE(failed);
            ASSERT_NE(nullptr, Find(entries, "a.txt"));
            EXPECT_EQ("alpha", ReadWhole(proxy, Find(entries, "a.txt")->offset, &ok));
            EXPECT_TRUE(ok);
            // A bomb's declared size ends the local walk (nothing after it
            // can be located); in every other case the next entry is there.
            if (const Entry* after = Find(entries, "c.txt"))
                EXPECT_EQ("charlie", ReadWhole(proxy, after->offset));
            else
                EXPECT_STREQ("bomb", c.name);
        }
    }
}

TEST(OLMFileProxy, TruncatedArchiveKeepsTheEntriesBeforeTheCut) {
    ScratchFolder scratch;
    // The last entry's data is cut in half along with the directory.
    std::string full = velquist_test::MakeArchive(
        scratch, "full", R"({"cut":"central_directory","entries":[{"name":"a.txt","data":"alpha"},
                             {"name":"big.bin","fill":[66,1000]}]})");
    uint64_t size = boost::filesystem::file_size(full);
    std::string cut = velquist_test::MakeArchive(
        scratch, "cut",
        std::string(R"({"cut":"central_directory","truncate_at":)") + std::to_string(size - 500) +
            R"(,"entries":[{"name":"a.txt","data":"alpha"},{"name":"big.bin","fill":[66,1000]}]})");
    ErrorCapture errors;
    OLMFileProxy proxy(cut);
    ASSERT_TRUE(proxy.Open());
    std::vector<Entry> entries = Enumerate(proxy);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("alpha", ReadWhole(proxy, entries[0].offset));
    bool ok = true;
    EXPECT_EQ("", ReadWhole(proxy, entries[1].offset, &ok));
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string::npos, errors.Text().find("big.bin")) << errors.Text();
}

// A walk of the local headers that ends without meeting the central
// directory has lost what followed, however many entries that was: the
// archive ends (a copy or download that stopped) between two entries or
// inside one, or bytes that are no header stand where the next one should.
// Each is one note, said once, that loses at least one item and says where
// the file ends or the damage lies and after which entry. A walk that meets
// the directory, whole or cut, lost nothing.
TEST(OLMFileProxy, AWalkThatEndsBeforeTheDirectoryLosesWhatFollowed) {
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha"},
        {"name": "b.txt", "fill": [66, 200]}, {"name": "c.txt", "data": "charlie"}])";
    ScratchFolder scratch;
    const std::string whole = velquist_test::MakeArchive(scratch, "whole", "{" + entries + "}");
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t directory = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(std::string::npos, directory);
    const std::string cutShort = "is cut short: it ends at byte SIZE, ";
    const std::string lost =
        ", and whatever followed that entry is lost. This counts as one failed item, as how many "
        "items were lost cannot be told.";
    auto at = [&entries](const char* entry, const char* place) {
        return std::string(R"({"truncate_at_entry": {"entry": ")") + entry + R"(", "at": ")" + place + "\"}, " +
               entries + "}";
    };
    auto with = [&entries](const std::string& fields) { return "{" + fields + entries + "}"; };
    const struct {
        const char* name;
        std::string description;
        std::vector<std::string> listed;
        std::string note;  // of the loss, SIZE standing for the file's size; empty: none
    } cases[] = {
        {"between two entries", at("b.txt", "start"), {"a.txt"}, cutShort + "after the entry \"a.txt\"" + lost},
        {"inside a header", at("b.txt", "header"), {"a.txt"}, cutShort + "after the entry \"a.txt\"" + lost},
        {"inside a name", at("b.txt", "name"), {"a.txt"}, cutShort + "after the entry \"a.txt\"" + lost},
        {"inside an extra field", at("b.txt", "extra"), {"a.txt"}, cutShort + "after the entry \"a.txt\"" + lost},
        {"inside the data", at("b.txt", "data"), {"a.txt", "b.txt"}, cutShort + "inside the entry \"b.txt\"" + lost},
        {"after the data", at("b.txt", "end"), {"a.txt", "b.txt"}, cutShort + "after the entry \"b.txt\"" + lost},
        {"inside the first header",
         at("a.txt", "header"),
         {},
         cutShort + "before its first whole entry, and what followed is lost. This counts as one failed item, as how "
                    "many items were lost cannot be told."},
        {"no directory at all",
         with(R"("cut": "central_directory", )"),
         {"a.txt", "b.txt", "c.txt"},
         cutShort + "after the entry \"c.txt\"" + lost},
        {"two bytes of the directory",
         with(R"("truncate_at": )" + std::to_string(directory + 2) + ", "),
         {"a.txt", "b.txt", "c.txt"},
         cutShort + "after the entry \"c.txt\"" + lost},
        {"three bytes of the directory",
         with(R"("truncate_at": )" + std::to_string(directory + 3) + ", "),
         {"a.txt", "b.txt", "c.txt"},
         ""},
        {"inside the directory",
         with(R"("truncate_at": )" + std::to_string(directory + 60) + ", "),
         {"a.txt", "b.txt", "c.txt"},
         ""},
        {"no end record", with(R"("cut": "end_record", )"), {"a.txt", "b.txt", "c.txt"}, ""},
        // Its end record, the last in the file, is the attachment's own: its
        // directory is not this archive's.
        {"cut after an attachment that is itself a ZIP file",
         R"({"truncate_at_entry": {"entry": "inner.docx", "at": "end"}, "entries": [{"name": "a.txt", "data": "alpha"},
            {"name": "inner.docx", "data_hex": "504b03041400000000000c658d5d16c37a19040000000400000011000000776f72642f646f63756d656e742e786d6c3c772f3e504b010214031400000000000c658d5d16c37a190400000004000000110000000000000000000000800100000000776f72642f646f63756d656e742e786d6c504b050600000000010001003f000000330000000000"},
            {"name": "c.txt", "data": "charlie"}]})",
         {"a.txt", "inner.docx"},
         cutShort + "after the entry \"inner.docx\"" + lost},
        {"inside the data of an entry written with a data descriptor",
         R"({"data_descriptors": true, )" + at("b.txt", "data").substr(1),
         {"a.txt", "b.txt"},
         cutShort + "inside the entry \"b.txt\"" + lost},
        {"inside the deflate stream of an entry written with a data descriptor",
         R"({"data_descriptors": true, "method": "deflated", )" + at("b.txt", "data").substr(1),
         {"a.txt", "b.txt"},
         cutShort + "inside the entry \"b.txt\"" + lost},
        {"after the data of an entry written with a data descriptor, before the descriptor",
         R"({"data_descriptors": true, )" + at("b.txt", "end").substr(1),
         {"a.txt", "b.txt"},
         cutShort + "inside the entry \"b.txt\"" + lost},
        // A header that says its entry is empty where a ZIP file follows:
        // the walk reads that file's entries, but its directory, followed by
        // more of the archive, is not the archive's.
        {"a directory inside an entry",
         R"({"cut": "end_record", "entries": [{"name": "a.txt", "data": "alpha"},
            {"name": "inner.zip", "declared_size": 0, "archive": {"entries": [{"name": "inside.txt", "data": "x"}]}},
            {"name": "c.txt", "data": "charlie"}]})",
         {"a.txt", "inner.zip", "inside.txt"},
         "is damaged at byte DIRECTORY, after the entry \"inside.txt\": the entries from there on could not be read. "
         "This counts as one failed item, as how many items were lost cannot be told."},
        {"no header after an entry",
         R"({"cut": "end_record", "entries": [{"name": "a.txt", "data": "alpha"},
            {"name": "b.txt", "fill": [66, 200], "declared_size": 10}, {"name": "c.txt", "data": "charlie"}]})",
         {"a.txt", "b.txt"},
         // a.txt takes 60 bytes, b.txt's header 55, the data it declares 10.
         "is damaged at byte 125, after the entry \"b.txt\": the entries from there on could not be read. This "
         "counts as one failed item, as how many items were lost cannot be told."},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        const std::string archive = velquist_test::MakeArchive(scratch, "cut" + std::to_string(++run), c.description);
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        EXPECT_TRUE(proxy.IsLocalHeaderMode());
        std::vector<std::string> listed;
        for (const Entry& e : Enumerate(proxy)) listed.push_back(e.name);
        EXPECT_EQ(c.listed, listed);
        EXPECT_TRUE(Enumerate(proxy).empty());  // listing again adds no note
        std::vector<OLMArchiveNote> losses;
        for (const OLMArchiveNote& note : proxy.GetNotes())
            if (note.entriesLost) losses.push_back(note);
        if (c.note.empty()) {
            EXPECT_TRUE(losses.empty()) << losses.front().text;
            continue;
        }
        ASSERT_EQ(1u, losses.size());
        std::string expected = "The archive \"" + archive + "\" " + c.note;
        const std::size_t size = expected.find("SIZE");
        if (size != std::string::npos) expected.replace(size, 4, std::to_string(boost::filesystem::file_size(archive)));
        // The first directory in the file: the one of the ZIP file inside.
        const std::size_t inner = expected.find("DIRECTORY");
        if (inner != std::string::npos)
            expected.replace(inner, 9, std::to_string(ReadBytes(archive).find(std::string("PK\x01\x02", 4))));
        EXPECT_EQ(expected, losses[0].text);
        EXPECT_EQ(1u, losses[0].lostCount);
        EXPECT_NE(std::string::npos, errors.Text().find("the entries after it are lost")) << errors.Text();
    }
}

// Streaming writers leave an entry's sizes and CRC out of its local header
// and write them in a data descriptor after its data. Without a central
// directory the walk finds where each such entry ends (a deflated one where
// its deflate stream ends, a stored one where a descriptor matches the bytes
// before it), whatever form the descriptors take, and goes on after it:
// every entry is listed with its size and reads whole, and nothing is said
// lost. An attachment that is itself a ZIP file holds local headers, a
// directory and an end record of its own, none of which is listed.
TEST(OLMFileProxy, EntriesWrittenWithADataDescriptorAreWalkedWhole) {
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha"}, {"name": "Local/", "data": ""},
        {"name": "big.bin", "fill": [66, 300000]}, {"name": "empty.txt", "data": ""},
        {"name": "report.docx", "archive": {"data_descriptors": true, "entries": [
            {"name": "Local/com.microsoft.__Messages/Inbox/message_00000.xml", "data": "PHANTOM"}]}},
        {"name": "c.txt", "data": "charlie"}])";
    ScratchFolder scratch;
    OLMFileProxy reference(velquist_test::MakeArchive(scratch, "reference", "{" + entries + "}"));
    ASSERT_TRUE(reference.Open());
    const std::vector<Entry> expected = Enumerate(reference);
    ASSERT_EQ(6u, expected.size());
    const char* const forms[] = {"true", R"({"signature": false})", R"({"zip64": true})",
                                 R"({"signature": false, "zip64": true})", R"({"sizes_in_header": true})"};
    int run = 0;
    for (const char* method : {"stored", "deflated"}) {
        for (const char* form : forms) {
            SCOPED_TRACE(std::string(method) + " " + form);
            ErrorCapture errors;
            // The directory is there, its end record is not: the walk of the
            // local headers runs up to the directory and loses nothing.
            OLMFileProxy proxy(velquist_test::MakeArchive(scratch, "streamed" + std::to_string(++run),
                                                          std::string(R"({"cut": "end_record", "method": ")") + method +
                                                              R"(", "data_descriptors": )" + form + ", " + entries +
                                                              "}"));
            ASSERT_TRUE(proxy.Open());
            EXPECT_TRUE(proxy.IsLocalHeaderMode());
            const std::vector<Entry> listed = Enumerate(proxy);
            ASSERT_EQ(expected.size(), listed.size());
            for (size_t i = 0; i < listed.size(); ++i) {
                SCOPED_TRACE(expected[i].name);
                EXPECT_EQ(expected[i].name, listed[i].name);
                EXPECT_EQ(expected[i].size, listed[i].size);
                const std::string bytes = ReadWhole(reference, expected[i].offset);
                ExpectReadsWhole(proxy, listed[i].offset, bytes, 4000);
            }
            for (const OLMArchiveNote& note : proxy.GetNotes()) EXPECT_FALSE(note.entriesLost) << note.text;
        }
    }
}

// What is damaged after the last entry, once the walk of the local headers
// has reached the central directory, loses nothing: a changed signature
// byte of the end record, of the Zip64 end record or of its locator (the
// ZIP library then refuses the directory), a directory offset that places
// it at a local header or in an entry's data, the end records written twice,
// zeros after the archive, a byte lost or inserted in the directory. Every
// entry is listed and reads whole, and no note says an entry was lost.
TEST(OLMFileProxy, DamageAfterTheLastEntryLosesNothing) {
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha"},
        {"name": "b.txt", "fill": [66, 2000]}, {"name": "c.txt", "data": "charlie", "method": "deflated"},
        {"name": "d.txt", "data": "delta"}])";
    ScratchFolder scratch;
    OLMFileProxy reference(velquist_test::MakeArchive(scratch, "reference", "{" + entries + "}"));
    ASSERT_TRUE(reference.Open());
    const std::vector<Entry> expected = Enumerate(reference);
    ASSERT_EQ(4u, expected.size());
    const std::string whole = ReadBytes(velquist_test::MakeArchive(scratch, "whole", "{" + entries + "}"));
    const std::size_t directory = whole.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(std::string::npos, directory);

    struct Damaged {
        std::string name;
        std::string bytes;
    };
    std::vector<Damaged> cases;
    for (const char* record : {"end", "zip64_end", "zip64_locator"}) {
        for (int at = 0; at < 4; ++at) {
            const std::string change = R"({"change_end_records": [{"record": ")" + std::string(record) +
                                       R"(", "at": )" + std::to_string(at) + R"(, "to": 88}], )" + entries + "}";
            cases.push_back({std::string(record) + " signature byte " + std::to_string(at),
                             ReadBytes(velquist_test::MakeArchive(scratch, "changed", change))});
        }
    }
    cases.push_back({"zeros after the archive",
                     ReadBytes(velquist_test::MakeArchive(
                         scratch, "padded", R"({"after_archive": {"fill": [0, 102400]}, )" + entries + "}"))});
    cases.push_back({"end records twice", ReadBytes(velquist_test::MakeArchive(
                                              scratch, "twice", R"({"end_records_again": true, )" + entries + "}"))});
    cases.push_back({"end record twice, no Zip64",
                     ReadBytes(velquist_test::MakeArchive(
                         scratch, "twice32", R"({"zip64": false, "end_records_again": true, )" + entries + "}"))});
    // A Zip64 end record whose directory offset was damaged, its size too so
    // that the directory still ends where the end records begin: the
    // directory is placed at the first local header, at a later one, or in
    // an entry's data.
    const std::size_t zip64End = whole.rfind(std::string("PK\x06\x06", 4));
    ASSERT_NE(std::string::npos, zip64End);
    for (const std::size_t start : {std::size_t(0), whole.find("d.txt") - 30, whole.find("BBBB")}) {
        std::string bytes = whole;
        auto put64 = [&bytes](std::size_t at, uint64_t value) {
            for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        put64(zip64End + 40, zip64End - start);
        put64(zip64End + 48, start);
        cases.push_back({"directory placed at byte " + std::to_string(start), bytes});
    }
    for (const std::size_t at : {directory, directory + 3, directory + 20, directory + 46, directory + 60}) {
        cases.push_back({"byte " + std::to_string(at) + " lost", whole.substr(0, at) + whole.substr(at + 1)});
        cases.push_back({"byte inserted at " + std::to_string(at), whole.substr(0, at) + "Q" + whole.substr(at)});
    }
    int run = 0;
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        const std::string archive = scratch.Path("damaged" + std::to_string(++run) + ".olm");
        std::ofstream(archive, std::ios::binary) << c.bytes;
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        ExpectTheReferenceEntries(proxy, reference, expected);
    }
}

// A stored entry written with a data descriptor ends only where a
// descriptor giving the size of the bytes before it is followed by the next
// record (or the file's end): data that begins with twelve zero bytes or
// more (a disk image, a placeholder) holds what looks like the descriptor
// of an empty entry at its start, and is no such thing. Each descriptor
// form; the walk runs up to the directory, so nothing is lost. Descriptors
// that all give a wrong CRC still end their entries, each of which then
// fails its read alone.
TEST(OLMFileProxy, StoredDataThatBeginsWithZerosIsNotTakenForADescriptor) {
    const std::string entries = R"("entries": [{"name": "twelve.bin", "fill": [0, 12]},
        {"name": "image.bin", "fill": [0, 70000]}, {"name": "placeholder.txt", "data_hex": "000000000000000000000000000000004869"},
        {"name": "empty.txt", "data": ""}, {"name": "c.txt", "data": "charlie"}])";
    ScratchFolder scratch;
    OLMFileProxy reference(velquist_test::MakeArchive(scratch, "reference", "{" + entries + "}"));
    ASSERT_TRUE(reference.Open());
    const std::vector<Entry> expected = Enumerate(reference);
    ASSERT_EQ(5u, expected.size());
    int run = 0;
    for (const char* form :
         {"true", R"({"signature": false})", R"({"zip64": true})", R"({"signature": false, "zip64": true})"}) {
        SCOPED_TRACE(form);
        ErrorCapture errors;
        OLMFileProxy proxy(velquist_test::MakeArchive(
            scratch, "zeros" + std::to_string(++run),
            std::string(R"({"cut": "end_record", "data_descriptors": )") + form + ", " + entries + "}"));
        ASSERT_TRUE(proxy.Open());
        EXPECT_TRUE(proxy.IsLocalHeaderMode());
        ExpectTheReferenceEntries(proxy, reference, expected);
    }
    ErrorCapture errors;
    OLMFileProxy wrong(velquist_test::MakeArchive(scratch, "wrong", R"({"cut": "end_record", "data_descriptors": true,
        "entries": [{"name": "a.bin", "fill": [0, 5000], "bad_crc": true}, {"name": "b.bin", "fill": [7, 5000], "bad_crc": true},
                    {"name": "c.txt", "data": "charlie"}]})"));
    ASSERT_TRUE(wrong.Open());
    const std::vector<Entry> listed = Enumerate(wrong);
    ASSERT_EQ(3u, listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        bool ok = false;
        ReadWhole(wrong, listed[i].offset, &ok);
        EXPECT_EQ(i == 2, ok) << listed[i].name;
    }
    EXPECT_EQ(5000u, listed[1].size);
    for (const OLMArchiveNote& note : wrong.GetNotes()) EXPECT_FALSE(note.entriesLost) << note.text;
}

// An entry written with flag bit 3 whose local header gives its sizes and
// CRC all the same, with no descriptor after its data: that CRC is checked,
// so one changed byte of the data fails the read instead of coming through.
TEST(OLMFileProxy, TheCRCALocalHeaderGivesDespiteBit3IsChecked) {
    ScratchFolder scratch;
    for (const char* method : {"stored", "deflated"}) {
        SCOPED_TRACE(method);
        // b.txt's data begins after 30 fixed bytes, its 5-byte name and a
        // 20-byte Zip64 block; a stored byte changed, or the deflated
        // stream's last byte, which leaves it a whole stream.
        const std::string archive = velquist_test::MakeArchive(
            scratch, std::string("flagged-") + method,
            std::string(R"({"cut": "end_record", "descriptor_flag_only": true, "method": ")") + method +
                R"(", "entries": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "Original text"},
                    {"name": "c.txt", "data": "charlie"}]})");
        std::string bytes = ReadBytes(archive);
        const std::size_t b = bytes.find("b.txt") - 30;
        const std::size_t c = bytes.find(std::string("PK\x03\x04", 4), b + 30);
        const std::size_t changed = std::string(method) == "stored" ? b + 55 + 5 : c - 1;
        bytes[changed] = static_cast<char>(bytes[changed] ^ (std::string(method) == "stored" ? 0x0D : 0x01));
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        ErrorCapture errors;
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        EXPECT_TRUE(proxy.IsLocalHeaderMode());
        const std::vector<Entry> listed = Enumerate(proxy);
        ASSERT_EQ(3u, listed.size());
        bool ok = true;
        ReadWhole(proxy, listed[1].offset, &ok);
        EXPECT_FALSE(ok);
        EXPECT_NE(std::string::npos, errors.Text().find("entry \"b.txt\"")) << errors.Text();
        EXPECT_EQ("alpha", ReadWhole(proxy, listed[0].offset, &ok));
        EXPECT_TRUE(ok);
    }
}

namespace {

uint64_t LittleEndian(const std::string& bytes, uint64_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where each entry of a whole archive without Zip64 lies, by its central
// directory record (APPNOTE 4.3.12) and its local header (4.3.7): its name,
// and where its data ends, with the 16-byte data descriptor (4.3.9) of an
// entry whose flag bit 3 is set. The last end record is the archive's own.
struct Placed {
    std::string name;
    uint64_t end;
};

std::vector<Placed> PlacesOfEntries(const std::string& bytes) {
    std::vector<Placed> places;
    const std::size_t endRecord = bytes.rfind(std::string("PK\x05\x06", 4));
    uint64_t record = LittleEndian(bytes, endRecord + 16, 4);
    for (uint64_t count = LittleEndian(bytes, endRecord + 10, 2); count > 0; --count) {
        const uint64_t nameLength = LittleEndian(bytes, record + 28, 2);
        const uint64_t header = LittleEndian(bytes, record + 42, 4);
        const uint64_t dataStart =
            header + 30 + LittleEndian(bytes, header + 26, 2) + LittleEndian(bytes, header + 28, 2);
        const bool descriptor = (LittleEndian(bytes, record + 8, 2) & 8) != 0;
        places.push_back(Placed{bytes.substr(record + 46, nameLength),
                                dataStart + LittleEndian(bytes, record + 20, 4) + (descriptor ? 16 : 0)});
        record += 46 + nameLength + LittleEndian(bytes, record + 30, 2) + LittleEndian(bytes, record + 32, 2);
    }
    return places;
}

}  // namespace

// A streamed archive whose stored attachments each hold twelve zero bytes
// and then a streamed .olm: the zeros read as the data descriptor of an
// empty entry, and the file inside as entries after it. Cut at 200 places,
// each copy lists a first part of the whole archive's own entries, in order
// (never an entry of a file inside an attachment's data), at least every
// entry the cut left whole, each read with its own bytes; a copy that lists
// fewer than all says that entries were lost. One such attachment among
// others, and twelve of them, one for each message.
TEST(OLMFileProxy, NoEntryComesFromInsideAnotherWhereverAStreamedArchiveIsCut) {
    const std::string inbox = "Local/com.microsoft.__Messages/Inbox";
    const std::string hiding = R"({"name": "backup.img", "before_hex": "000000000000000000000000", "archive":
        {"data_descriptors": true, "messages": [{"folder": ")" +
                               inbox +
                               R"(", "file": "message_00099.xml", "subject": "PHANTOM", "plain": "made up"}]}})";
    const auto message = [&inbox](int n, const std::string& attachment) {
        return R"({"folder": ")" + inbox + R"(", "file": "message_)" + std::to_string(10000 + n).substr(1) +
               R"(.xml", "subject": "Message )" + std::to_string(n) + R"(", "message_id": "m)" + std::to_string(n) +
               R"(@example.com", "plain": "body", "attachments": [)" + attachment + "]}";
    };
    const std::string plain = R"({"name": "a.txt", "data": "attachment of its own"})";
    std::string twelve;
    for (int n = 0; n < 12; ++n) twelve += (n ? "," : "") + message(n, hiding);
    const struct {
        const char* name;
        std::string messages;
    } archives[] = {
        {"one attachment hiding a streamed archive",
         message(0, plain) + "," + message(1, hiding) + "," + message(2, plain)},
        {"twelve attachments hiding streamed archives", twelve},
    };
    ScratchFolder scratch;
    for (const auto& a : archives) {
        SCOPED_TRACE(a.name);
        const std::string wholePath = velquist_test::MakeArchive(
            scratch, "whole", R"({"zip64": false, "data_descriptors": true, "messages": [)" + a.messages + "]}");
        const std::string whole = ReadBytes(wholePath);
        const std::vector<Placed> places = PlacesOfEntries(whole);
        OLMFileProxy reference(wholePath);
        ASSERT_TRUE(reference.Open());
        const std::vector<Entry> expected = Enumerate(reference);
        ASSERT_EQ(places.size(), expected.size());
        for (int i = 1; i <= 200; ++i) {
            const uint64_t cut = whole.size() * i / 201;
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const std::string path = scratch.Path("cut.olm");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
            ErrorCapture errors;
            OLMFileProxy proxy(path);
            ASSERT_TRUE(proxy.Open());
            const std::vector<Entry> listed = Enumerate(proxy);
            std::size_t wholeBefore = 0;
            while (wholeBefore < places.size() && places[wholeBefore].end <= cut) ++wholeBefore;
            ASSERT_LE(listed.size(), places.size());
            ASSERT_GE(listed.size(), wholeBefore);
            for (std::size_t k = 0; k < listed.size(); ++k) {
                ASSERT_EQ(places[k].name, listed[k].name) << "entry " << k;
                if (k >= wholeBefore) continue;
                bool ok = false;
                EXPECT_EQ(ReadWhole(reference, expected[k].offset), ReadWhole(proxy, listed[k].offset, &ok));
                EXPECT_TRUE(ok) << listed[k].name;
            }
            bool lossSaid = false;
            for (const OLMArchiveNote& note : proxy.GetNotes()) lossSaid = lossSaid || note.entriesLost;
            if (listed.size() < places.size()) {
                EXPECT_TRUE(lossSaid);
            }
        }
    }
}

// A streamed archive whose stored empty file is written as streaming
// writers write one: its local header, then its data descriptor of a CRC of
// 0 and sizes of 0. With the descriptor's signature, which no file's data
// begins with, that ends the file wherever the archive is cut: at its
// directory's start, a few bytes into it, half way through the last
// entry's data, and where the header after the last whole entry is
// damaged; every entry before the cut or the damage is listed and read, and
// the loss is said as where nothing is empty. Without the signature the
// twelve zero bytes may begin a file that hides a ZIP file, and only the
// archive's directory shows that they ended it: before that, everything
// after the empty file is taken for its data and said lost.
TEST(OLMFileProxy, AnEmptyEntrysSignedDescriptorEndsItWhereverAStreamedArchiveIsCut) {
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha"}, {"name": "empty.txt", "data": ""},
        {"name": "b.txt", "data": "bravo"}, {"name": "c.txt", "fill": [67, 300]}])";
    const std::vector<std::string> all = {"a.txt", "empty.txt", "b.txt", "c.txt"};
    const std::vector<std::string> upToEmpty = {"a.txt", "empty.txt"};
    const std::string lost = ", and whatever followed that entry is lost.";
    // No directory, and the last entry's header signature damaged.
    const std::string damaged =
        R"("cut": "central_directory", "change_bytes": [{"local_header": "c.txt", "at": 0, "to": 88}])";
    const struct {
        const char* form;
        std::string cut;  // JSON fields
        std::vector<std::string> listed;
        std::string loss;  // a piece of the note of the loss; empty: none
    } cases[] = {
        {"true", R"("truncate_in_directory": 0)", all, "after the entry \"c.txt\"" + lost},
        {"true", R"("truncate_in_directory": 10)", all, ""},
        {"true", R"("truncate_at_entry": {"entry": "c.txt", "at": "data"})", all, "inside the entry \"c.txt\"" + lost},
        {R"({"zip64": true})", R"("truncate_in_directory": 0)", all, "after the entry \"c.txt\"" + lost},
        {R"({"zip64": true})", R"("truncate_at_entry": {"entry": "c.txt", "at": "data"})", all,
         "inside the entry \"c.txt\"" + lost},
        {"true", damaged, {"a.txt", "empty.txt", "b.txt"}, "after the entry \"b.txt\": the entries from there on"},
        {R"({"signature": false})", R"("truncate_in_directory": 0)", upToEmpty,
         "inside the entry \"empty.txt\"" + lost},
        {R"({"signature": false})", damaged, upToEmpty, "inside the entry \"empty.txt\"" + lost},
        {R"({"signature": false, "zip64": true})", R"("truncate_at_entry": {"entry": "c.txt", "at": "data"})",
         upToEmpty, "inside the entry \"empty.txt\"" + lost},
    };
    ScratchFolder scratch;
    OLMFileProxy reference(velquist_test::MakeArchive(scratch, "reference", "{" + entries + "}"));
    ASSERT_TRUE(reference.Open());
    const std::vector<Entry> expected = Enumerate(reference);
    ASSERT_EQ(all.size(), expected.size());
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.cut);
        ErrorCapture errors;
        OLMFileProxy proxy(velquist_test::MakeArchive(
            scratch, "cut" + std::to_string(++run),
            std::string(R"({"zip64": false, "data_descriptors": )") + c.form + ", " + c.cut + ", " + entries + "}"));
        ASSERT_TRUE(proxy.Open());
        const std::vector<Entry> listed = Enumerate(proxy);
        std::vector<std::string> names;
        for (const Entry& e : listed) names.push_back(e.name);
        EXPECT_EQ(c.listed, names);
        // The entries the cut left whole read as in the whole archive; the
        // one cut short, or taken to hold what follows it, fails its read.
        for (std::size_t i = 0; i < listed.size(); ++i) {
            bool ok = false;
            const std::string bytes = ReadWhole(proxy, listed[i].offset, &ok);
            const bool cutShort = names[i] == "c.txt" ? c.cut.find("\"data\"") != std::string::npos
                                                      : names[i] == "empty.txt" && c.listed == upToEmpty;
            EXPECT_EQ(!cutShort, ok) << names[i];
            if (!cutShort) {
                EXPECT_EQ(ReadWhole(reference, expected[i].offset), bytes) << names[i];
            }
        }
        std::vector<std::string> losses;
        for (const OLMArchiveNote& note : proxy.GetNotes())
            if (note.entriesLost) losses.push_back(note.text);
        if (c.loss.empty()) {
            EXPECT_TRUE(losses.empty()) << losses.front();
            continue;
        }
        ASSERT_EQ(1u, losses.size());
        EXPECT_NE(std::string::npos, losses[0].find(c.loss)) << losses[0];
    }
}

// Listing an archive without a directory walks each streamed entry's data
// to find where it ends: a cancel is asked for as it goes, and a cancelled
// listing lists nothing more and says no loss (the store is not opened).
TEST(OLMFileProxy, AListingHearsACancelInsideAnEntry) {
    ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(
        scratch, "zeros", R"({"cut": "central_directory", "data_descriptors": true, "method": "deflated",
            "entries": [{"name": "a.txt", "data": "alpha"}, {"name": "zeros.bin", "fill": [0, 33554432]},
                        {"name": "c.txt", "data": "charlie"}]})");
    ErrorCapture errors;
    OLMFileProxy proxy(archive);
    ASSERT_TRUE(proxy.Open());
    int asked = 0;
    const auto cancelled = [&asked] { return ++asked > 0; };
    OLMZipEntryInfo info;
    std::vector<std::string> listed;
    while (proxy.GetNextEntry(info, cancelled)) listed.push_back(info.name);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(std::vector<std::string>({"a.txt", "zeros.bin"}), listed);
    for (const OLMArchiveNote& note : proxy.GetNotes()) EXPECT_FALSE(note.entriesLost) << note.text;
}

TEST(OLMFileProxy, RealArchiveEntriesAllRead) {
    REQUIRE_SAMPLE_ARCHIVE();
    OLMFileProxy proxy(velquist_test::SampleArchivePath());
    ASSERT_TRUE(proxy.Open());
    std::vector<Entry> entries = Enumerate(proxy);
    ASSERT_EQ(53u, entries.size());
    uint64_t total = 0;
    for (const Entry& e : entries) {
        bool ok = false;
        std::string bytes = ReadWhole(proxy, e.offset, &ok);
        EXPECT_TRUE(ok) << e.name;
        EXPECT_EQ(e.size, bytes.size()) << e.name;
        total += bytes.size();
    }
    EXPECT_EQ(1392032u, total);
}

// What the reader finds wrong while it lists the entries is kept for the
// report: said once, naming the archive, and marked when entries were lost.
// The ZIP library's own walk trusts the end record's 16-bit count, which
// wraps past 65,535 entries: it would list one entry of 65,537.
TEST(OLMFileProxy, ListingWalksTheWholeDirectoryAndNotesWhatIsWrong) {
    const struct {
        const char* name;
        const char* description;
        size_t entries;
        const char* lastEntry;
        std::vector<std::pair<const char*, bool>> notes;  // what each says, whether entries were lost
    } cases[] = {
        {"wrapped",
         R"({"zip64": false, "many_folders": [{"parent": "Local/Padding", "count": 65536}],
             "many_messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "count": 1}]})",
         65537,
         "Local/com.microsoft.__Messages/Inbox/message_000000.xml",
         {{"counts 1 entries, but its central directory holds 65537: all 65537 were read", false}}},
        {"healthy",
         R"({"entries": [{"name": "a.txt", "data": "alpha"}, {"name": "c.txt", "data": "charlie"}]})",
         2,
         "c.txt",
         {}},
        {"no-end-record",
         R"({"cut": "end_record", "entries": [{"name": "a.txt", "data": "alpha"},
             {"name": "c.txt", "data": "charlie"}]})",
         2,
         "c.txt",
         {{"or the records that end it, are damaged or missing, or other bytes follow them: its entries were read "
           "from their local headers up to the directory, and none was lost",
           false}}},
        {"refused-header",
         R"({"cut": "end_record", "entries": [{"name": "a.txt", "data": "alpha"}, {"name": "", "data": "x"},
             {"name": "c.txt", "data": "charlie"}]})",
         1,
         "a.txt",
         {{"read from their local headers", false},
          {"is damaged at byte 60, after the entry \"a.txt\": the entries from there on could not be read. This "
           "counts as one failed item",
           true}}},
        {"damaged-record",
         R"({"damage_central_record": 1, "entries": [{"name": "a.txt", "data": "alpha"},
             {"name": "b.txt", "data": "bravo"}, {"name": "c.txt", "data": "charlie"}]})",
         3,
         "c.txt",
         {{"after 1 record: the 2 entries it does not describe were read from their local headers.", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        const std::string archive = velquist_test::MakeArchive(scratch, c.name, c.description);
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        std::vector<Entry> entries = Enumerate(proxy);
        ASSERT_EQ(c.entries, entries.size());
        EXPECT_EQ(c.lastEntry, entries.back().name);
        EXPECT_TRUE(Enumerate(proxy).empty());  // listing again adds no note
        const std::vector<OLMArchiveNote>& notes = proxy.GetNotes();
        ASSERT_EQ(c.notes.size(), notes.size());
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_NE(std::string::npos, notes[i].text.find(c.notes[i].first)) << notes[i].text;
            EXPECT_NE(std::string::npos, notes[i].text.find("\"" + archive + "\"")) << notes[i].text;
            EXPECT_EQ(c.notes[i].second, notes[i].entriesLost) << notes[i].text;
        }
    }
}

// A central directory damaged at any record no longer describes every
// entry: its first record's signature changed, a comment length that
// swallows the records after it or runs past the directory, a record that
// points where no local header of its own is or to another entry's, a count
// the records do not reach. The entries it does not describe are read from
// their local headers, which run up to it: every entry is listed once and
// reads whole, and one plain note says what was wrong and what was done.
TEST(OLMFileProxy, ADamagedDirectoryLosesNoEntryItsLocalHeadersHold) {
    // Each local header and its data: 30 fixed bytes, the 5-byte name, a
    // 20-byte Zip64 block, the data; the directory begins at byte 242. Each
    // record: 46 fixed bytes, the name, a 28-byte Zip64 block (its local
    // header offset 20 bytes into it).
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "bravo"},
        {"name": "c.txt", "data": "charlie"}, {"name": "d.txt", "data": "delta"}])";
    const auto changed = [&entries](const std::string& changes) {
        return R"({"change_bytes": [)" + changes + "], " + entries + "}";
    };
    const struct {
        const char* name;
        std::string description;
        std::string note;
    } cases[] = {
        {"first record's signature", changed(R"({"central_record": 0, "at": 0, "to": 81})"),
         "is damaged at byte 242, after 0 records: the 4 entries it does not describe were read from their local "
         "headers."},
        {"a comment length that swallows the records after it",
         changed(R"({"central_record": 0, "at": 32, "to": 237})"),
         "holds 1 record where its end record counts 4: the 3 entries it does not describe were read from their local "
         "headers."},
        {"a comment length that runs past the directory", changed(R"({"central_record": 1, "at": 33, "to": 2})"),
         "is damaged at byte 321, after 1 record: the 3 entries it does not describe were read from their local "
         "headers."},
        {"a record that points into an entry's data", changed(R"({"central_record": 2, "at": 71, "to": 125})"),
         "has a record that points where no local header of its own is (that of the entry \"c.txt\", to byte 125): "
         "the entry it does not describe was read from its local header."},
        {"a record that points to another entry's header", changed(R"({"central_record": 1, "at": 71, "to": 120})"),
         "has a record that points where no local header of its own is (that of the entry \"b.txt\", to byte 120): "
         "the entry it does not describe was read from its local header."},
        {"an end record that counts one entry more", R"({"entry_count": 5, )" + entries + "}",
         "holds 4 records where its end record counts 5: its local headers hold no entry it does not describe, so "
         "every entry was read."},
    };
    const std::map<std::string, std::string> contents = {
        {"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}};
    ScratchFolder scratch;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        const std::string archive =
            velquist_test::MakeArchive(scratch, "damaged" + std::to_string(++run), c.description);
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        EXPECT_FALSE(proxy.IsLocalHeaderMode());
        std::map<std::string, std::string> read;
        for (const Entry& e : Enumerate(proxy)) {
            EXPECT_EQ(0u, read.count(e.name)) << e.name << " listed twice";
            read[e.name] = ReadWhole(proxy, e.offset);
        }
        EXPECT_EQ(contents, read);
        ASSERT_EQ(1u, proxy.GetNotes().size());
        EXPECT_EQ("The central directory of the archive \"" + archive + "\" " + c.note, proxy.GetNotes()[0].text);
        EXPECT_FALSE(proxy.GetNotes()[0].entriesLost);
    }
}

// A central record and the local header it points to describe the entry
// twice; where they disagree on its method, sizes or CRC, one of them is
// damaged, and the data tells which: the entry is read by the local header
// (what the data was written with) when the data fits it, else by the
// record when the data fits that, whole and checked against its CRC, and a
// plain note says so. Each case changes one byte of b.txt's central record
// or of its local header (30 fixed bytes, the name, a Zip64 block giving the
// uncompressed and then the compressed size).
TEST(OLMFileProxy, CentralRecordsAreCheckedAgainstTheirLocalHeaders) {
    const struct {
        const char* name;
        const char* record;  // "central_record": 1 or "local_header": "b.txt"
        int at;              // into the record
        int to;
        const char* disagreement;
        const char* readBy;  // the end of the note
    } cases[] = {
        {"method", R"("central_record": 1)", 10, 8, "compression method", "local header."},
        {"CRC", R"("central_record": 1)", 16, 0x11, "CRC", "local header."},
        {"uncompressed size", R"("central_record": 1)", 55, 9, "sizes", "local header."},
        {"compressed size", R"("central_record": 1)", 63, 200, "sizes", "local header."},
        {"local method", R"("local_header": "b.txt")", 8, 8, "compression method",
         "central directory record, which its data fits."},
        {"local CRC", R"("local_header": "b.txt")", 14, 0x11, "CRC", "central directory record, which its data fits."},
        {"local uncompressed size", R"("local_header": "b.txt")", 39, 9, "sizes",
         "central directory record, which its data fits."},
        {"local compressed size", R"("local_header": "b.txt")", 47, 200, "sizes",
         "central directory record, which its data fits."},
    };
    ScratchFolder scratch;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        const std::string archive = velquist_test::MakeArchive(
            scratch, "disagreeing" + std::to_string(++run),
            std::string(R"({"change_bytes": [{)") + c.record + R"(, "at": )" + std::to_string(c.at) + R"(, "to": )" +
                std::to_string(c.to) +
                R"(}], "entries": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "bravo"},
                                   {"name": "c.txt", "data": "charlie"}]})");
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        const std::vector<Entry> entries = Enumerate(proxy);
        const Entry* b = Find(entries, "b.txt");
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(3u, entries.size());
        EXPECT_EQ(5u, b->size);
        ExpectReadsWhole(proxy, b->offset, "bravo", 3, &errors);
        ASSERT_EQ(1u, proxy.GetNotes().size());
        EXPECT_EQ("The central directory record of the entry \"b.txt\" of the archive \"" + archive +
                      "\" disagrees with its local header on its " + c.disagreement + ": the entry was read by its " +
                      c.readBy,
                  proxy.GetNotes()[0].text);
        EXPECT_FALSE(proxy.GetNotes()[0].entriesLost);
    }
}

// The sizes of an entry are witnessed as its CRC is: by its central record,
// by its local header or, for a streamed entry, by the data descriptor after
// its data, and by the data itself (a deflate stream ends itself, stored
// data runs to the descriptor that counts it). A streamed entry whose
// record's compressed or uncompressed size is one more or one less than the
// truth is read by its descriptor, stored and deflated (with bit 3 but no
// descriptor, deflated, to where its stream ends); a deflated entry whose
// local header's uncompressed size is 0 (in its fixed bytes or its Zip64
// block) or one off is read by its record, whose sizes its data fits.
// Every byte comes out, no ERROR, one plain note for the entry however
// often it is read.
TEST(OLMFileProxy, TheDataDecidesBetweenTheSizesItsRecordsGive) {
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha alpha alpha alpha"},
        {"name": "b.txt", "data": "bravo bravo bravo bravo bravo bravo"}, {"name": "c.txt", "data": "charlie"}]})";
    const std::string byDescriptor =
        "the data descriptor after its data on its sizes: the entry was read by its data descriptor, which its data "
        "fits.";
    const std::string byEnd =
        "where its data ends on its sizes: the entry was read to where its data ends, where the next record begins.";
    const std::string byRecord =
        "its local header on its sizes: the entry was read by its central directory record, which its data fits.";
    struct Case {
        std::string name;
        std::string archive;  // the description's fields before its entries
        const std::string& said;
    };
    const auto recordChanged = [](int at, const std::string& change) {
        return R"("change_bytes": [{"central_record": 1, "at": )" + std::to_string(at) + ", " + change +
               R"(, "width": 4}], )";
    };
    std::vector<Case> cases;
    for (const char* method : {"stored", "deflated"}) {
        for (const int at : {20, 24})
            for (const int add : {1, -1})
                cases.push_back(Case{std::string("streamed, ") + method + ", the record's " +
                                         (at == 20 ? "compressed" : "uncompressed") + " size " +
                                         (add > 0 ? "+1" : "-1"),
                                     std::string(R"({"zip64": false, "data_descriptors": true, "method": ")") + method +
                                         R"(", )" + recordChanged(at, R"("add": )" + std::to_string(add)),
                                     byDescriptor});
        // Listed as empty, an attachment file would not be read at all.
        cases.push_back(Case{std::string("streamed, ") + method + ", the record's uncompressed size 0",
                             std::string(R"({"zip64": false, "data_descriptors": true, "method": ")") + method +
                                 R"(", )" + recordChanged(24, R"("to": 0)"),
                             byDescriptor});
    }
    // Flag bit 3 but no descriptor after the data (its sizes in the local
    // header all the same): the deflate stream ends itself, and the next
    // record follows.
    for (const int at : {20, 24})
        cases.push_back(Case{std::string("bit 3 without a descriptor, the record's ") +
                                 (at == 20 ? "compressed" : "uncompressed") + " size +1",
                             R"({"zip64": false, "descriptor_flag_only": true, "method": "deflated", )" +
                                 recordChanged(at, R"("add": 1)"),
                             byEnd});
    // The local header's uncompressed size: in its fixed bytes, or in its
    // Zip64 block after the 5-byte name.
    for (const bool zip64 : {false, true})
        for (const char* change : {R"("to": 0)", R"("add": 1)", R"("add": -1)"})
            cases.push_back(
                Case{std::string("the local header's uncompressed size") + (zip64 ? " in Zip64, " : ", ") + change,
                     std::string(R"({"zip64": )") + (zip64 ? "true" : "false") +
                         R"(, "method": "deflated", "change_bytes": [{"local_header": "b.txt", "at": )" +
                         (zip64 ? "39" : "22") + ", " + change + R"(, "width": )" + (zip64 ? "8" : "4") + "}], ",
                     byRecord});
    ScratchFolder scratch;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        const std::string archive =
            velquist_test::MakeArchive(scratch, "sizes" + std::to_string(++run), c.archive + entries);
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        ASSERT_FALSE(proxy.IsLocalHeaderMode());
        const std::vector<Entry> listed = Enumerate(proxy);
        ASSERT_EQ(3u, listed.size());
        const std::vector<std::string> data{"alpha alpha alpha alpha", "bravo bravo bravo bravo bravo bravo",
                                            "charlie"};
        // Listed by the sizes its data decides, which its reads take.
        for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(data[i].size(), listed[i].size) << listed[i].name;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < listed.size(); ++i) {
                SCOPED_TRACE(listed[i].name);
                ExpectReadsWhole(proxy, listed[i].offset, data[i], 4);
                ASSERT_TRUE(proxy.OpenEntry(listed[i].offset));
                EXPECT_EQ(data[i].size(), proxy.GetEntrySize());
                proxy.CloseCurrentEntry();
            }
        // Said once, when the listing or the first read found it.
        const std::vector<OLMArchiveNote>& notes = &c.said == &byRecord ? proxy.GetNotes() : proxy.GetReadNotes();
        ASSERT_EQ(1u, notes.size());
        EXPECT_EQ("The central directory record of the entry \"b.txt\" of the archive \"" + archive +
                      "\" disagrees with " + c.said,
                  notes[0].text);
        EXPECT_FALSE(notes[0].entriesLost);
        EXPECT_EQ(std::string::npos, errors.Text().find("ERROR")) << errors.Text();
    }
}

// An empty file's local header gives no sizes and no CRC, as a writer that
// deferred them without saying so leaves it too; where its central record's
// uncompressed size was damaged (1, 255, 256; in its fixed bytes or its
// Zip64 copy), the record's description (stored with two sizes) fits no
// data, the next record follows the header, and the header's, empty, is
// taken: listed and read as empty, one plain note, no ERROR.
TEST(OLMFileProxy, AnEmptyFilesLocalHeaderOutvotesADamagedCentralSize) {
    ScratchFolder scratch;
    int run = 0;
    for (const bool zip64 : {false, true}) {
        for (const int size : {1, 255, 256}) {
            SCOPED_TRACE(std::string(zip64 ? "Zip64 copy " : "") + std::to_string(size));
            ErrorCapture errors;
            // The Zip64 block of a record escapes its uncompressed size
            // first, after its 5-byte name.
            const std::string archive = velquist_test::MakeArchive(
                scratch, "empty" + std::to_string(++run),
                std::string(R"({"zip64": )") + (zip64 ? "true" : "false") +
                    R"(, "change_bytes": [{"central_record": 1, "at": )" + (zip64 ? "55" : "24") + R"(, "to": )" +
                    std::to_string(size) + R"(, "width": )" + (zip64 ? "8" : "4") +
                    R"(}], "entries": [{"name": "a.txt", "data": "alpha"}, {"name": "e.txt", "data": ""},
                                      {"name": "c.txt", "data": "charlie"}]})");
            OLMFileProxy proxy(archive);
            ASSERT_TRUE(proxy.Open());
            ASSERT_FALSE(proxy.IsLocalHeaderMode());
            const std::vector<Entry> entries = Enumerate(proxy);
            ASSERT_EQ(3u, entries.size());
            EXPECT_EQ(0u, entries[1].size);
            ExpectReadsWhole(proxy, entries[1].offset, "", 3);
            EXPECT_EQ("charlie", ReadWhole(proxy, entries[2].offset));
            ASSERT_EQ(1u, proxy.GetNotes().size());
            EXPECT_EQ("The central directory record of the entry \"e.txt\" of the archive \"" + archive +
                          "\" disagrees with its local header on its sizes: the entry was read by its local header.",
                      proxy.GetNotes()[0].text);
            EXPECT_EQ(std::string::npos, errors.Text().find("ERROR")) << errors.Text();
        }
    }
}

// A local header's extra field length damaged to one that still reads
// whole (0, or the end of its first block) places the data among the
// field's own bytes, its central record whole. The data so placed does not
// end where the next record (or its descriptor) begins, and is found where
// it decodes whole to its record's CRC and sizes: after the blocks the field
// holds (times and owners, as Info-ZIP and bsdtar write them) or, where its
// bytes show no blocks to end at (the zeros an aligning tool pads it with),
// wherever an end stands after the data. Stored, deflated and streamed; an
// empty file's end where the next record begins; a streamed entry whose end
// the walk of the local headers cannot find from where its header places
// it, also where its name length is what was damaged (the entry then read
// under its record's name). Every byte comes out, one plain note, no ERROR.
TEST(OLMFileProxy, TheDataStartADamagedHeaderLengthMisplacesIsFoundByTheRecord) {
    // A 13-byte block of times and a 15-byte block of owners.
    const std::string blocks =
        "5554090003a0b0c0d0a1b1c1d1"
        "75780b000104e803000004e8030000";
    const std::string zeros(80, '0');
    const std::string bravo = "bravo bravo bravo bravo bravo bravo";
    const char* const walkedDeflated = R"("zip64": false, "data_descriptors": true, "method": "deflated",
                                         "cut": "end_record")";
    const struct {
        const char* name;
        std::string extra;    // the local header's extra field, in hex
        int at;               // the length damaged: 28 the extra field's, 26 the name's
        int damagedTo;        // its length
        const char* archive;  // the description's fields before its entries
        std::string data;
    } cases[] = {
        {"blocks, length 0, stored", blocks, 28, 0, R"("zip64": false, "method": "stored")", bravo},
        {"blocks, length 0, deflated", blocks, 28, 0, R"("zip64": false, "method": "deflated")", bravo},
        {"blocks, the end of the first, stored", blocks, 28, 13, R"("zip64": false, "method": "stored")", bravo},
        {"blocks, length 0, streamed deflated", blocks, 28, 0,
         R"("zip64": false, "data_descriptors": true, "method": "deflated")", bravo},
        {"blocks, length 0, streamed stored", blocks, 28, 0,
         R"("zip64": false, "data_descriptors": true, "method": "stored")", bravo},
        {"40 zeros, length 0, stored", zeros, 28, 0, R"("zip64": false, "method": "stored")", bravo},
        {"40 zeros, length 0, deflated", zeros, 28, 0, R"("zip64": false, "method": "deflated")", bravo},
        {"blocks, length 0, an empty file", blocks, 28, 0, R"("zip64": false, "method": "stored")", ""},
        // Without the end record the local headers are walked, which cannot
        // find where the data so placed ends; the records after them can.
        {"blocks, length 0, streamed deflated, no end record", blocks, 28, 0, walkedDeflated, bravo},
        {"blocks, length 0, streamed stored, no end record", blocks, 28, 0,
         R"("zip64": false, "data_descriptors": true, "method": "stored", "cut": "end_record")", bravo},
        {"name length one more, streamed deflated, no end record", blocks, 26, 6, walkedDeflated, bravo},
        {"name length one less, streamed deflated, no end record", blocks, 26, 4, walkedDeflated, bravo},
    };
    ScratchFolder scratch;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        const std::string archive = velquist_test::MakeArchive(
            scratch, "length" + std::to_string(++run),
            std::string("{") + c.archive + R"(, "change_bytes": [{"local_header": "b.txt", "at": )" +
                std::to_string(c.at) + R"(, "to": )" + std::to_string(c.damagedTo) +
                R"(}], "entries": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": ")" + c.data +
                R"(", "local_extra_hex": ")" + c.extra + R"("}, {"name": "c.txt", "data": "charlie"}]})");
        OLMFileProxy proxy(archive);
        ASSERT_TRUE(proxy.Open());
        const bool walked = std::string(c.archive).find("end_record") != std::string::npos;
        ASSERT_EQ(walked, proxy.IsLocalHeaderMode());
        const std::vector<Entry> entries = Enumerate(proxy);
        ASSERT_EQ(3u, entries.size());
        EXPECT_EQ("b.txt", entries[1].name);
        EXPECT_EQ(c.data.size(), entries[1].size);
        ExpectReadsWhole(proxy, entries[1].offset, c.data, 4);
        EXPECT_EQ("alpha", ReadWhole(proxy, entries[0].offset));
        EXPECT_EQ("charlie", ReadWhole(proxy, entries[2].offset));
        // A walk's notes say first that it walked, and that nothing was lost.
        ASSERT_EQ(walked ? 2u : 1u, proxy.GetNotes().size());
        EXPECT_EQ("The local header of the entry \"b.txt\" of the archive \"" + archive + "\" is damaged (its " +
                      (c.at == 28 ? "extra field" : "name") + " length): the entry was read by its central directory " +
                      "record, " +
                      (c.data.empty() ? "its end where the next record begins." : "its data where its CRC finds it."),
                  proxy.GetNotes().back().text);
        for (const OLMArchiveNote& note : proxy.GetNotes()) EXPECT_FALSE(note.entriesLost) << note.text;
        EXPECT_EQ(std::string::npos, errors.Text().find("ERROR")) << errors.Text();
    }
}

// Encrypted entries (traditional PKWARE encryption, stored and deflated, and
// WinZip AES) are listed as encrypted and refused as such, never decoded
// into damage; the entries around them read whole. Both modes.
TEST(OLMFileProxy, EncryptedEntriesAreRefusedAsEncrypted) {
    for (const char* cut : {"null", "\"central_directory\""}) {
        SCOPED_TRACE(std::string("cut ") + cut);
        ScratchFolder scratch;
        ErrorCapture errors;
        OLMFileProxy proxy(
            velquist_test::MakeArchive(scratch, "encrypted", std::string(R"({"cut":)") + cut + R"(,"entries":[
              {"name":"a.txt","data":"alpha"},
              {"name":"zc.txt","data":"secret","encrypted":"zipcrypto"},
              {"name":"zcd.txt","data":"secret secret secret","method":"deflated","encrypted":"zipcrypto"},
              {"name":"aes.txt","data":"secret","method":"deflated","encrypted":"aes"},
              {"name":"c.txt","data":"charlie"}]})"));
        ASSERT_TRUE(proxy.Open());
        proxy.RewindEntries();
        std::map<std::string, OLMZipEntryInfo> listed;
        OLMZipEntryInfo info;
        while (proxy.GetNextEntry(info)) listed[info.name] = info;
        ASSERT_EQ(5u, listed.size());
        for (const char* name : {"zc.txt", "zcd.txt", "aes.txt"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(listed[name].encrypted);
            bool ok = true;
            EXPECT_EQ("", ReadWhole(proxy, listed[name].offset, &ok));
            EXPECT_FALSE(ok);
            EXPECT_FALSE(proxy.OpenEntry(listed[name].offset));
            proxy.CloseCurrentEntry();
            EXPECT_NE(std::string::npos, errors.Text().find(std::string("entry \"") + name +
                                                            "\" is encrypted: encrypted entries cannot be read"))
                << errors.Text();
        }
        EXPECT_FALSE(listed["a.txt"].encrypted);
        EXPECT_EQ("alpha", ReadWhole(proxy, listed["a.txt"].offset));
        EXPECT_EQ("charlie", Stream(proxy, listed["c.txt"].offset, 3));
        for (const char* misleading : {"compression method", "truncated or damaged", "CRC"})
            EXPECT_EQ(std::string::npos, errors.Text().find(misleading)) << errors.Text();
    }
}

// A stored name holding a NUL byte is listed up to it, with the whole name
// kept to report it by; a name that starts with one does not end the local
// header walk (only a missing name does). NUL bytes that end a name are
// padding: the name is what comes before them, a directory's included.
TEST(OLMFileProxy, NamesHoldingANulByteAreListed) {
    for (const char* cut : {"null", "\"end_record\""}) {
        SCOPED_TRACE(std::string("cut ") + cut);
        ScratchFolder scratch;
        ErrorCapture errors;
        OLMFileProxy proxy(velquist_test::MakeArchive(scratch, "nul", std::string(R"({"cut":)") + cut + R"(,"entries":[
              {"name":"a.txt\u0000.exe","data":"alpha"},
              {"name":"\u0000hidden","data":"bravo"},
              {"name":"c.txt","data":"charlie"},
              {"name":"d.txt\u0000\u0000","data":"delta"},
              {"name":"Inbox/\u0000\u0000","data":""},
              {"name":"e\u0000.txt\u0000","data":"echo"}]})"));
        ASSERT_TRUE(proxy.Open());
        proxy.RewindEntries();
        std::vector<OLMZipEntryInfo> listed;
        OLMZipEntryInfo info;
        while (proxy.GetNextEntry(info)) listed.push_back(info);
        ASSERT_EQ(6u, listed.size());
        EXPECT_EQ("a.txt", listed[0].name);
        EXPECT_EQ(std::string("a.txt\0.exe", 10), listed[0].storedName);
        EXPECT_EQ("", listed[1].name);
        EXPECT_EQ(std::string("\0hidden", 7), listed[1].storedName);
        EXPECT_EQ("c.txt", listed[2].name);
        EXPECT_EQ("", listed[2].storedName);
        EXPECT_EQ("charlie", ReadWhole(proxy, listed[2].offset));
        EXPECT_EQ("d.txt", listed[3].name);
        EXPECT_EQ("", listed[3].storedName);
        EXPECT_EQ("delta", ReadWhole(proxy, listed[3].offset));
        EXPECT_EQ("Inbox/", listed[4].name);
        EXPECT_EQ("", listed[4].storedName);
        EXPECT_EQ("e", listed[5].name);
        EXPECT_EQ(std::string("e\0.txt", 6), listed[5].storedName);
    }
}

// Standard error says what the notes say, at their level: damage read
// around without loss (a directory that could not be used, a directory that
// leaves entries to the local headers, records that disagree, a local header
// read by its record) in plain lines, never "ERROR: "; a loss in an ERROR
// line.
TEST(OLMFileProxy, StandardErrorSaysDamageAsTheNotesDo) {
    const std::string entries = R"("entries": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "bravo"},
        {"name": "c.txt", "data": "charlie"}])";
    const struct {
        const char* name;
        std::string description;
        const char* said;  // a piece of a line standard error must hold
        bool lost;
    } cases[] = {
        {"no end record", R"({"cut": "end_record", )" + entries + "}",
         "OLMFileProxy : Open - The central directory of the archive", false},
        {"a damaged record", R"({"damage_central_record": 1, )" + entries + "}",
         "reading the entries it does not describe from their local headers", false},
        {"a local header's CRC",
         R"({"change_bytes": [{"local_header": "b.txt", "at": 14, "to": 17}], )" + entries + "}",
         "the central directory and the local header disagree on its CRC", false},
        {"a local header's signature",
         R"({"change_bytes": [{"local_header": "b.txt", "at": 0, "to": 81}], )" + entries + "}",
         "entry \"b.txt\": its local header's signature is damaged", false},
        {"a header that cannot be walked past", R"({"cut": "end_record", "entries": [{"name": "a.txt", "data": "alpha"},
             {"name": "", "data": "x"}, {"name": "c.txt", "data": "charlie"}]})",
         "ERROR: OLMFileProxy : ReadNextLocalHeader - unreadable local header at 60", true},
    };
    ScratchFolder scratch;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        OLMFileProxy proxy(velquist_test::MakeArchive(scratch, "said" + std::to_string(++run), c.description));
        ASSERT_TRUE(proxy.Open());
        Enumerate(proxy);
        bool lost = false;
        for (const OLMArchiveNote& note : proxy.GetNotes()) lost = lost || note.entriesLost;
        EXPECT_EQ(c.lost, lost);
        EXPECT_NE(std::string::npos, errors.Text().find(c.said)) << errors.Text();
        EXPECT_EQ(c.lost, errors.Text().find("ERROR: ") != std::string::npos) << errors.Text();
    }
}
