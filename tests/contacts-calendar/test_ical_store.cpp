// The iCalendar store and folder as target (per-item and single-file files)
// and as source (a tree of .ics files read back as event and task assets).
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assets/AssetBases.h"
#include "assets/ICancelable.h"
#include "contacts-calendar/ICSAssetStore.h"
#include "contacts-calendar/ICSAssets.h"
#include "contacts-calendar/TextNoteAssetFolder.h"
#include "contacts-calendar/VCFAssetFolder.h"
#include "core/KVFileSystem.h"
#include "core/KorvaneLogger.h"
#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"
#include "support/IcalendarToTz.h"
#include "support/NoFreeDescriptors.h"
#include "support/Sanitizers.h"
#include "test_ical_helpers.h"
#include "test_vcard_support.h"

using namespace KorvaneMIMEEngineCommon;
namespace fs = boost::filesystem;

namespace {

// Every calendar file begins so (no application information is installed in
// the tests, so the engine names itself).
const char kHeader[] = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velquist//Velquist " VELQUIST_VERSION "//EN\r\n";

class FakeEvent : public CalendarAssetBase {
public:
    FakeEvent(const std::wstring& name, const std::string& uid, bool converts) : m_uid(uid), m_converts(converts) {
        m_name = name;
    }
    bool ConvertToICS(std::ostream& out, int, int) override {
        if (!m_converts) return false;
        out << "BEGIN:VEVENT\r\nUID:" << m_uid << "\r\nDTSTART:20200101T100000Z\r\nSUMMARY:" << m_uid
            << "\r\nEND:VEVENT\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }

private:
    std::string m_uid;
    bool m_converts;
};

class FakeTask : public TaskAssetBase {
public:
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:task\r\nEND:VTODO\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
};

// An event of the given content lines (between BEGIN and END:VEVENT).
class ZonedEvent : public CalendarAssetBase {
public:
    explicit ZonedEvent(const std::string& lines) : m_lines(lines) { m_name = L"zoned"; }
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VEVENT\r\n" << m_lines << "END:VEVENT\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }

private:
    std::string m_lines;
};

// One event of a series: its main event, or, with a recurrence id, one of
// its occurrences moved elsewhere; with its LAST-MODIFIED value when one is
// given.
class SeriesEvent : public CalendarAssetBase {
public:
    SeriesEvent(const std::string& summary, const std::string& uid, const std::string& recurrenceId,
                const std::string& modified = "")
        : m_text(summary), m_uid(uid), m_recurrenceId(recurrenceId), m_modified(modified) {
        m_name = UTF8ToWide(summary);
        m_summary = L"Calendar Event\r\nSubject : " + m_name;
    }
    bool ConvertToICS(std::ostream& out, int, int) override {
        out << "BEGIN:VEVENT\r\nUID:" << m_uid << "\r\nDTSTART:20200101T100000Z\r\nSUMMARY:" << m_text << "\r\n";
        if (!m_modified.empty()) out << "LAST-MODIFIED:" << m_modified << "\r\n";
        // A recurrence id that begins with ";" brings its parameters.
        if (!m_recurrenceId.empty())
            out << "RECURRENCE-ID" << (m_recurrenceId[0] == ';' ? "" : ":") << m_recurrenceId << "\r\n";
        out << "END:VEVENT\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }

private:
    std::string m_text, m_uid, m_recurrenceId, m_modified;
};

// The report lines a folder writes.
class LinesLogger : public ILogger {
public:
    void Log(const std::wstring& text, bool, bool toFile) override {
        if (toFile) lines += WideToUTF8(text) + "\n";
    }
    boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> GetCompressedLog() override { return {}; }
    std::string GetLogPath() override { return std::string(); }
    std::wstring GetLogTail(std::size_t) override { return std::wstring(); }
    std::string lines;
};

// Every file below the folder given, as icalendar reads it: its path, then
// the summaries of its events in order, a moved occurrence's marked "@".
const char kListEvents[] = R"PY(
import icalendar, os, sys
lines = []
for d, subdirs, names in os.walk(sys.argv[1]):
    for n in names:
        cal = icalendar.Calendar.from_ical(open(os.path.join(d, n), 'rb').read())
        events = [str(e['SUMMARY']) + ('@' if 'RECURRENCE-ID' in e else '') for e in cal.walk('VEVENT')]
        lines.append(os.path.relpath(os.path.join(d, n), sys.argv[1]) + ': ' + ' '.join(events))
print('\n'.join(sorted(lines)))
)PY";

// One calendar file, as icalendar reads it: a TZID used without its
// VTIMEZONE or before it (where a reader that resolves a TZID as it meets it
// has none yet), a zone defined twice, or a zone whose VTIMEZONE gives
// another offset than the zone database at a value's time.
const char kCheckZones[] = R"PY(
import datetime, icalendar, os, sys, zoneinfo
n = os.path.basename(sys.argv[1])
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
ids = [str(tz['TZID']) for tz in cal.walk('VTIMEZONE')]
if len(ids) != len(set(ids)): print(n, 'defines twice', sorted(ids))
zones = {str(tz['TZID']): tz.to_tz() for tz in cal.walk('VTIMEZONE')}
met = set()
for component in cal.subcomponents:
    if component.name == 'VTIMEZONE': met.add(str(component['TZID']))
    if component.name != 'VEVENT': continue
    for name in ('DTSTART', 'DTEND', 'RECURRENCE-ID'):
        prop = component.get(name)
        if prop is None or 'TZID' not in prop.params: continue
        tzid = prop.params['TZID']
        if tzid not in zones:
            print(n, name, 'has no VTIMEZONE for', tzid); continue
        if tzid not in met: print(n, name, 'comes before the VTIMEZONE of', tzid)
        local = prop.dt.replace(tzinfo=None)
        want = zoneinfo.ZoneInfo(tzid).utcoffset(local)
        if zones[tzid].utcoffset(local) != want: print(n, name, local, 'offset is not', want)
print(n, ','.join(sorted(ids)))
)PY";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ICalStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / fs::unique_path("ical-store-%%%%-%%%%");
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    boost::shared_ptr<ICSAssetStore> OpenStore(bool singleFile, bool tasks = false, bool create = true) {
        boost::shared_ptr<ICSAssetStore> store =
            boost::make_shared<ICSAssetStore>(m_root.string(), m_root.string(), L"", singleFile, "", tasks);
        EXPECT_EQ(0, store->Open({}, {}, {}, create, false, {}, {}));
        return store;
    }

    boost::shared_ptr<ICSAssetFolder> Target(bool singleFile, const std::wstring& name, bool tasks = false) {
        m_store = OpenStore(singleFile, tasks);
        boost::shared_ptr<IAssetFolderMutable> base =
            m_store->GetDefaultFolderMutable(tasks ? AssetKindTask : AssetKindCalendarEvent, true);
        EXPECT_TRUE(base);
        return boost::dynamic_pointer_cast<ICSAssetFolder>(base->CreateAssetFolder(name, FolderTypeCalendar, ""));
    }

    static int Add(const boost::shared_ptr<ICSAssetFolder>& folder, IAsset* asset) {
        return folder->AddAsset(boost::shared_ptr<IAsset>(asset), {}, {}, {}, "").status;
    }

    void ExpectCalendarParses(const fs::path& file, int events) {
        std::string output;
        EXPECT_EQ(0, velquist_test::ParsesWithICalendar(file.string(), output)) << output;
        std::string script =
            "import sys, icalendar\n"
            "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
            "print(len(list(cal.walk('VEVENT'))))\n";
        EXPECT_EQ(0, velquist_test::RunPython(script, file.string(), output)) << output;
        EXPECT_EQ(std::to_string(events) + "\n", output);
    }

    // The folders A and B below the default folder of a new per-item store,
    // in an empty root.
    void SeriesFolders() {
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_store = OpenStore(false);
        boost::shared_ptr<IAssetFolderMutable> base = m_store->GetDefaultFolderMutable(AssetKindCalendarEvent, true);
        ASSERT_TRUE(base);
        for (const wchar_t* name : {L"A", L"B"}) {
            m_folders[name] =
                boost::dynamic_pointer_cast<ICSAssetFolder>(base->CreateAssetFolder(name, FolderTypeCalendar, ""));
            ASSERT_TRUE(m_folders[name]);
        }
    }

    std::string ListedEvents() {
        std::string output;
        EXPECT_EQ(0, velquist_test::RunPython(kListEvents, m_root.string(), output)) << output;
        return output;
    }

    fs::path m_root;
    boost::shared_ptr<ICSAssetStore> m_store;
    std::map<std::wstring, boost::shared_ptr<ICSAssetFolder>> m_folders;
};

// Runs the code given while the process may write files of at most limit
// bytes; a write past it fails, and with a handler, the handler runs first,
// on the writing thread, as the signal of a stop at once would interrupt it.
template <typename Code>
void WithFileSizeLimit(rlim_t limit, void (*handler)(int), Code code) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, handler ? handler : SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    code();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
}

// What a process that StopAtOnceAndEnd ended exits with.
const int kStoppedAtOnce = 42;

void StopAtOnceAndEnd(int) {
    DiscardWriteInProgress();
    _exit(kStoppedAtOnce);
}

}  // namespace

TEST_F(ICalStoreTest, DisplayNameDefaults) {
    EXPECT_EQ(L"EML Store", ICSAssetStore("/x", "/x", L"", false, "", false).GetDisplayName());
    EXPECT_EQ(L"Mine", ICSAssetStore("/x", "/x", L"Mine", false, "", false).GetDisplayName());
}

TEST_F(ICalStoreTest, PerItemFilesAreNumberedAndWrittenOnlyWhenConverted) {
    boost::shared_ptr<ICSAssetFolder> folder = Target(false, L"Work");
    ASSERT_TRUE(folder);
    fs::path dir = m_root / "Work";
    EXPECT_EQ(dir.string(), folder->GetStoragePath());

    EXPECT_EQ(AddAssetStatusWritten, Add(folder, new FakeEvent(L"Meeting", "one", true)));
    EXPECT_EQ(AddAssetStatusNotSupported, Add(folder, new FakeEvent(L"Meeting", "broken", false)));
    EXPECT_EQ(AddAssetStatusNotSupported, Add(folder, new FakeTask));  // wrong kind
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, new FakeEvent(L"Meeting", "two", true)));
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, new FakeEvent(L".hidden", "three", true)));

    std::vector<std::string> names;
    for (fs::directory_iterator it(dir), end; it != end; ++it) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"Meeting_1.ics", "Meeting_2.ics", "_.hidden_3.ics"}), names);
    std::string text = velquist_test::ReadFile((dir / "Meeting_2.ics").string());
    EXPECT_EQ(0u, text.find(kHeader + std::string("BEGIN:VEVENT\r\nUID:two\r\n")));
    EXPECT_EQ("END:VCALENDAR\r\n", text.substr(text.size() - 15));
    ExpectCalendarParses(dir / "Meeting_1.ics", 1);
}

TEST_F(ICalStoreTest, SingleFileStaysOneCalendarWhenRevisited) {
    boost::shared_ptr<ICSAssetFolder> folder = Target(true, L"Home");
    ASSERT_TRUE(folder);
    folder->BeginAddAssets({}, {}, {});
    EXPECT_EQ(3, Add(folder, new FakeEvent(L"b", "bad", false)));
    folder->EndAddAssets({}, {}, {});
    EXPECT_FALSE(fs::exists(m_root / "Home" / "Home.ics"));
    for (int run = 0; run < 2; ++run) {
        folder->BeginAddAssets({}, {}, {});
        EXPECT_EQ(0, Add(folder, new FakeEvent(L"a", "run" + std::to_string(run) + "a", true)));
        EXPECT_EQ(3, Add(folder, new FakeEvent(L"b", "bad", false)));
        EXPECT_EQ(0, Add(folder, new FakeEvent(L"c", "run" + std::to_string(run) + "c", true)));
        folder->EndAddAssets({}, {}, {});
    }
    fs::path file = m_root / "Home" / "Home.ics";
    // A run in which nothing converts adds nothing, not even a wrapper.
    folder->BeginAddAssets({}, {}, {});
    EXPECT_EQ(3, Add(folder, new FakeEvent(L"b", "bad", false)));
    folder->EndAddAssets({}, {}, {});
    std::string text = velquist_test::ReadFile(file.string());
    EXPECT_EQ(1u, Count(text, "BEGIN:VCALENDAR"));
    EXPECT_EQ(1u, Count(text, "VERSION:2.0"));
    EXPECT_EQ(1u, Count(text, "END:VCALENDAR"));
    EXPECT_EQ("END:VCALENDAR\r\n", text.substr(text.size() - 15));
    EXPECT_EQ(0u, Count(text, "bad"));
    ExpectCalendarParses(file, 4);
}

// Every calendar file defines each zone its values name once, before the
// first event that names it, from the zone data, for the years its events
// span (in a file written item by item, also those of events written after
// the zone); dates carry no zone.
TEST_F(ICalStoreTest, EveryZoneUsedIsDefinedOnceInEachFile) {
    const std::string denver2018 =
        "UID:d1\r\nDTSTART;TZID=\"America/Denver\":20180618T113000\r\n"
        "DTEND;TZID=\"America/Denver\":20180618T120000\r\n";
    const std::string denver2019 = "UID:d2\r\nDTSTART;TZID=\"America/Denver\":20190105T100000\r\n";
    // Summer time before the rules of 2007 began: it ended a week earlier.
    const std::string denver2005 = "UID:d3\r\nDTSTART;TZID=\"America/Denver\":20051030T100000\r\n";
    const std::string berlin = "UID:b\r\nDTSTART;TZID=Europe/Berlin:20150702T090000\r\n";
    const std::string tokyo = "UID:t\r\nDTSTART;TZID=Asia/Tokyo:20200101T090000\r\n";
    const std::string allDay = "UID:a\r\nDTSTART;VALUE=DATE:20180619\r\n";
    for (bool singleFile : {false, true}) {
        SCOPED_TRACE(singleFile);
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        boost::shared_ptr<ICSAssetFolder> folder = Target(singleFile, L"Zones");
        ASSERT_TRUE(folder);
        // Two runs into the same folder: in one file the second run adds only
        // the zone the first did not define.
        folder->BeginAddAssets({}, {}, {});
        for (const std::string* lines : {&denver2018, &allDay, &berlin})
            EXPECT_EQ(AddAssetStatusWritten, Add(folder, new ZonedEvent(*lines)));
        folder->EndAddAssets({}, {}, {});
        folder->BeginAddAssets({}, {}, {});
        for (const std::string* lines : {&denver2019, &tokyo, &denver2005})
            EXPECT_EQ(AddAssetStatusWritten, Add(folder, new ZonedEvent(*lines)));
        folder->EndAddAssets({}, {}, {});
        // Each file in a process of its own: Python's reader keeps the zones
        // it has met.
        std::string checked;
        for (const std::string& file : singleFile
                                           ? std::vector<std::string>{"Zones.ics"}
                                           : std::vector<std::string>{"zoned_1.ics", "zoned_2.ics", "zoned_3.ics",
                                                                      "zoned_4.ics", "zoned_5.ics", "zoned_6.ics"}) {
            std::string output;
            EXPECT_EQ(0, velquist_test::RunPython(std::string(velquist_test::kToTzReadsUTCUntil) + kCheckZones,
                                                  (m_root / "Zones" / file).string(), output))
                << output;
            checked += output;
        }
        EXPECT_EQ(singleFile ? "Zones.ics America/Denver,Asia/Tokyo,Europe/Berlin\n"
                             : "zoned_1.ics America/Denver\nzoned_2.ics \nzoned_3.ics Europe/Berlin\n"
                               "zoned_4.ics America/Denver\nzoned_5.ics Asia/Tokyo\nzoned_6.ics America/Denver\n",
                  checked);
    }
}

// Reopening a single-file calendar only cuts its closing line off: the
// events already in it survive a write that fails (here: the process may not
// write past a few bytes of any file).
TEST_F(ICalStoreTest, ReopeningTheSingleFileLosesNoEventWhenWritingFails) {
    boost::shared_ptr<ICSAssetFolder> folder = Target(true, L"Home");
    ASSERT_TRUE(folder);
    folder->BeginAddAssets({}, {}, {});
    EXPECT_EQ(0, Add(folder, new FakeEvent(L"a", "first", true)));
    EXPECT_EQ(0, Add(folder, new FakeEvent(L"b", "second", true)));
    folder->EndAddAssets({}, {}, {});
    const fs::path file = m_root / "Home" / "Home.ics";
    const std::string before = velquist_test::ReadFile(file.string());
    {
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = saved;
        tiny.rlim_cur = 32;
        setrlimit(RLIMIT_FSIZE, &tiny);
        folder->BeginAddAssets({}, {}, {});
        EXPECT_EQ(AddAssetStatusFailed, Add(folder, new FakeEvent(L"c", "third", true)));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    folder->EndAddAssets({}, {}, {});
    EXPECT_EQ(before, velquist_test::ReadFile(file.string()));
    ExpectCalendarParses(file, 2);
}

// An event that can be written only in part is cut back out of the single
// file: half an event would make the whole calendar unreadable.
TEST_F(ICalStoreTest, APartlyWrittenEventIsCutBackOut) {
    boost::shared_ptr<ICSAssetFolder> folder = Target(true, L"Home");
    ASSERT_TRUE(folder);
    folder->BeginAddAssets({}, {}, {});
    EXPECT_EQ(0, Add(folder, new FakeEvent(L"a", "first", true)));
    folder->EndAddAssets({}, {}, {});
    const fs::path file = m_root / "Home" / "Home.ics";
    const std::string before = velquist_test::ReadFile(file.string());
    folder->BeginAddAssets({}, {}, {});
    {
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit room = saved;
        room.rlim_cur = before.size() + 10;  // the next event does not fit whole
        setrlimit(RLIMIT_FSIZE, &room);
        EXPECT_EQ(AddAssetStatusFailed, Add(folder, new FakeEvent(L"b", "second", true)));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    folder->EndAddAssets({}, {}, {});
    EXPECT_EQ(before, velquist_test::ReadFile(file.string()));
    ExpectCalendarParses(file, 1);
}

// Folder names come from the archive: whatever they say, the directory is
// made inside the parent.
TEST_F(ICalStoreTest, FolderNamesStayInsideTheOutput) {
    const wchar_t* const names[] = {L"../../escape", L"..", L"a/b", L"/etc", L""};
    m_store = OpenStore(false);
    boost::shared_ptr<IAssetFolderMutable> base = m_store->GetDefaultFolderMutable(AssetKindCalendarEvent, true);
    for (const wchar_t* name : names) {
        boost::shared_ptr<IAssetFolderMutable> folder = base->CreateAssetFolder(name, FolderTypeCalendar, "");
        ASSERT_TRUE(folder) << WideToPathString(name);
        fs::path made(folder->GetStoragePath());
        EXPECT_EQ(fs::canonical(m_root), fs::canonical(made.parent_path())) << made;
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(m_root.parent_path() / "escape"));
}

// A name made of slashes is as long as a file name may be once made safe;
// the calendar still needs room for its number and extension.
TEST_F(ICalStoreTest, LongestSafeNamesKeepTheirSuffix) {
    const std::wstring slashes(128, L'/');
    for (bool singleFile : {false, true}) {
        boost::shared_ptr<ICSAssetFolder> folder = Target(singleFile, (singleFile ? L"s" : L"i") + slashes);
        ASSERT_TRUE(folder);
        EXPECT_EQ(AddAssetStatusWritten, Add(folder, new FakeEvent(slashes, "long", true)));
        folder->EndAddAssets({}, {}, {});
        folder->LoadContents();
        EXPECT_EQ(1, folder->GetAssetCount());
    }
}

TEST_F(ICalStoreTest, ReadsATreeOfCalendarFiles) {
    fs::create_directories(m_root / "sub");
    fs::create_directories(m_root / "empty");
    velquist_test::WriteFile((m_root / "two.ics").string(),
                             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
                             "BEGIN:VTIMEZONE\r\nTZID:Z\r\nEND:VTIMEZONE\r\n"
                             "BEGIN:VEVENT\r\nUID:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    velquist_test::WriteFile((m_root / "BARE.ICS").string(), "BEGIN:VEVENT\nUID:3\nEND:VEVENT\n");
    velquist_test::WriteFile((m_root / ".hidden.ics").string(), "BEGIN:VEVENT\r\nEND:VEVENT\r\n");
    velquist_test::WriteFile((m_root / "notes.txt").string(), "x");
    velquist_test::WriteFile((m_root / "sub" / "one.ics").string(), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");

    boost::shared_ptr<ICSAssetStore> store = OpenStore(false, false, false);
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(2, root->GetAssetCount());
    EXPECT_EQ(FolderTypeCalendar, root->GetFolderType());
    std::vector<boost::shared_ptr<IAssetFolder>> children = root->GetSubFolders();
    ASSERT_EQ(1u, children.size());  // the empty directory and the plain files are no folders
    EXPECT_EQ(1, children[0]->GetAssetCount());

    boost::shared_ptr<IAssetIterator> it = root->CreateAssetIterator(0, {}, {}, {});
    ASSERT_EQ(0, it->Begin());
    std::map<std::string, std::string> texts;
    for (; it->HasNext(); it->Increment()) {
        boost::shared_ptr<IAssetQueryResult> result = it->GetCurrent();
        ASSERT_EQ(0, result->GetStatus());
        EXPECT_EQ(1u, result->GetProgressUnits());
        boost::shared_ptr<ICalendarEventAsset> event =
            boost::dynamic_pointer_cast<ICalendarEventAsset>(result->GetAsset());
        ASSERT_TRUE(event);
        std::ostringstream out;
        EXPECT_TRUE(event->ConvertToICS(out, 0, 0));
        texts[out.str().find("UID:3") != std::string::npos ? "bare" : "two"] = out.str();
    }
    ASSERT_EQ(2u, texts.size());
    // Every component of the file comes through, the wrapper's own lines do not.
    EXPECT_EQ(
        "BEGIN:VTIMEZONE\r\nTZID:Z\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nUID:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n",
        texts["two"]);
    EXPECT_EQ("BEGIN:VEVENT\nUID:3\nEND:VEVENT\n", texts["bare"]);  // no wrapper: taken whole
}

TEST_F(ICalStoreTest, TasksComeThroughAsTasks) {
    velquist_test::WriteFile(
        (m_root / "todo.ics").string(),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\n"
        "END:VCALENDAR\r\n");
    boost::shared_ptr<ICSAssetStore> store = OpenStore(false, true, false);
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    EXPECT_EQ(FolderTypeTasks, root->GetFolderType());
    boost::shared_ptr<IAssetIterator> it = root->CreateAssetIterator(0, {}, {}, {});
    it->Begin();
    ASSERT_TRUE(it->HasNext());
    boost::shared_ptr<ITaskAsset> task = boost::dynamic_pointer_cast<ITaskAsset>(it->GetCurrent()->GetAsset());
    ASSERT_TRUE(task);

    boost::shared_ptr<IAssetFolderMutable> target = store->GetDefaultFolderMutable(AssetKindTask, true);
    boost::shared_ptr<ICSAssetFolder> out =
        boost::dynamic_pointer_cast<ICSAssetFolder>(target->CreateAssetFolder(L"Out", FolderTypeTasks, ""));
    ASSERT_TRUE(out);
    EXPECT_EQ(0, out->AddAsset(boost::dynamic_pointer_cast<IAsset>(task), {}, {}, {}, "").status);
    EXPECT_EQ(3, Add(out, new FakeEvent(L"e", "e", true)));  // an event is no task
    std::string text = velquist_test::ReadFile((m_root / "Out" / "__1.ics").string());
    EXPECT_EQ(kHeader + std::string("BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"),
              text);
}

TEST_F(ICalStoreTest, UnreadableFilesFailTheirItem) {
    ICSCalendarEventAsset missing((m_root / "gone.ics").string());
    std::ostringstream out;
    EXPECT_FALSE(missing.ConvertToICS(out, 0, 0));
    EXPECT_EQ(0, missing.GetSize());

    // A file that opens but whose reading fails fails its item, with a line
    // that says so, rather than ending the run.
    fs::create_symlink("/proc/self/mem", m_root / "failing.ics");
    velquist_test::ErrorCapture errors;
    ICSCalendarEventAsset failing((m_root / "failing.ics").string());
    EXPECT_FALSE(failing.ConvertToICS(out, 0, 0));
    ICSTaskAsset failingTask((m_root / "failing.ics").string());
    EXPECT_FALSE(failingTask.ConvertToICS(out, 0, 0));
    EXPECT_EQ("", out.str());
    EXPECT_EQ(2u, Count(errors.Text(), "ERROR: ICSAsset - reading " + (m_root / "failing.ics").string() + " failed"));
}

// Links in a source tree: a dangling one is no item, one back up the tree is
// not followed into a loop.
TEST_F(ICalStoreTest, SourceLinksNeitherDangleNorLoop) {
    velquist_test::WriteFile((m_root / "one.ics").string(), "BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n");
    fs::create_symlink(m_root / "nowhere.ics", m_root / "dangling.ics");
    fs::create_directories(m_root / "sub");
    velquist_test::WriteFile((m_root / "sub" / "two.ics").string(), "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n");
    fs::create_directory_symlink(m_root, m_root / "sub" / "up");

    velquist_test::ErrorCapture errors;
    boost::shared_ptr<ICSAssetStore> store = OpenStore(false, false, false);
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(1, root->GetAssetCount());
    boost::shared_ptr<IAssetIterator> it = root->CreateAssetIterator(0, {}, {}, {});
    int yielded = 0;
    for (it->Begin(); it->HasNext(); it->Increment(), ++yielded) EXPECT_EQ(0, it->GetCurrent()->GetStatus());
    EXPECT_EQ(1, yielded);

    ASSERT_EQ(1u, root->GetSubFolderCount());
    boost::shared_ptr<IAssetFolder> sub = root->GetSubFolderByName(L"sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(0u, sub->GetSubFolderCount());
    EXPECT_EQ("ERROR: ICSAssetStore : ScanFolderTree - " + (m_root / "sub" / "up").string() +
                  " was reached before; skipped\n",
              errors.Text());
}

// A link or a file standing where a new folder's directory would go could send
// the items outside the output folder, or nowhere: the folder is refused.
TEST_F(ICalStoreTest, NewFoldersNeverGoThroughALink) {
    velquist_test::ScratchDirectory outside;
    m_store = OpenStore(false);
    boost::shared_ptr<IAssetFolderMutable> base = m_store->GetDefaultFolderMutable(AssetKindCalendarEvent, true);
    fs::create_directory_symlink(outside.Path(), m_root / "Linked");
    velquist_test::WriteFile((m_root / "Blocked").string(), "x");
    velquist_test::ErrorCapture errors;
    EXPECT_FALSE(base->CreateAssetFolder(L"Linked", FolderTypeCalendar, ""));
    EXPECT_FALSE(base->CreateAssetFolder(L"Blocked", FolderTypeCalendar, ""));
    EXPECT_EQ(0u, base->GetSubFolderCount());
    EXPECT_TRUE(fs::is_empty(outside.Path()));
    EXPECT_EQ("ERROR: ICSAssetFolder : CreateAssetFolder - " + (m_root / "Linked").string() +
                  " is not a directory that can be used\n"
                  "ERROR: ICSAssetFolder : CreateAssetFolder - " +
                  (m_root / "Blocked").string() + " is not a directory that can be used\n",
              errors.Text());
}

TEST_F(ICalStoreTest, CancelledOpeningLeavesNoTree) {
    fs::create_directories(m_root / "sub");
    velquist_test::WriteFile((m_root / "sub" / "one.ics").string(), "BEGIN:VEVENT\r\nEND:VEVENT\r\n");
    boost::shared_ptr<ICSAssetStore> store =
        boost::make_shared<ICSAssetStore>(m_root.string(), m_root.string(), L"", false, "", false);
    EXPECT_EQ(1, store->Open({}, boost::make_shared<velquist_test::CancelNow>(), {}, false, false, {}, {}));
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolder());
}

// Every directory folder says, naming its iterator, when its directory cannot
// be listed: the items there would otherwise vanish without a word.
TEST_F(ICalStoreTest, EveryDirectoryFolderReportsAListingThatCannotStart) {
    if (velquist_test::kUnderSanitizers)
        GTEST_SKIP()
            << "UndefinedBehaviorSanitizer checks the memory behind an object through a pipe of its own; with no "
               "descriptor free it reports a fault that is not there";
    const std::string path = m_root.string();
    const struct {
        boost::shared_ptr<AssetFolderBase> folder;
        const char* iterator;
    } cases[] = {
        {boost::make_shared<ICSAssetFolder>(path, boost::weak_ptr<IAssetStore>(),
                                            boost::weak_ptr<IAssetFolderMutable>(), false, 0, false),
         "ICSAssetFolderIterator"},
        {boost::make_shared<VCFAssetFolder>(path, boost::weak_ptr<IAssetStore>(),
                                            boost::weak_ptr<IAssetFolderMutable>(), 0, false, 0),
         "VCFAssetFolderIterator"},
        {boost::make_shared<TextNoteAssetFolder>(path, boost::weak_ptr<IAssetStore>(),
                                                 boost::weak_ptr<IAssetFolderMutable>(), false, 0),
         "TextNoteAssetFolderIterator"},
    };
    for (const auto& c : cases) {
        velquist_test::ErrorCapture errors;
        boost::shared_ptr<IAssetIterator> it = c.folder->CreateAssetIterator(0, {}, {}, {});
        {
            velquist_test::NoFreeDescriptors none;
            it->Begin();
        }
        EXPECT_FALSE(it->IsValid());
        EXPECT_EQ(std::string("ERROR: ") + c.iterator + " - cannot list " + path + " - Too many open files\n",
                  errors.Text());
    }
}

// Each event in a file of its own, except a moved occurrence (an event with
// its series' UID and a RECURRENCE-ID): that goes into its series' file,
// after the series, whichever comes first. A series belongs to its folder:
// an occurrence whose series is in another folder, or nowhere, keeps its own
// file, and one meeting in two folders keeps each folder's occurrences. Of
// two copies of a series in one folder, each takes its own occurrence (the
// k-th with a recurrence id joins the k-th copy), and the second copy a UID
// of its own, which a WARNING line names.
TEST_F(ICalStoreTest, MovedOccurrencesGoIntoTheirSeriesFile) {
    struct Step {
        const wchar_t* folder;
        const char* summary;
        const char* uid;
        const char* recurrenceId;
    };
    const char* const moved = "20200108T100000Z";
    const char* const movedToo = "20200115T100000Z";
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* files;
    } cases[] = {
        {"series first", {{L"A", "Series", "s", ""}, {L"A", "Moved", "s", moved}}, "A/Series_1.ics: Series Moved@\n"},
        {"occurrence first",
         {{L"A", "Moved", "s", moved}, {L"A", "Series", "s", ""}},
         "A/Series_2.ics: Series Moved@\n"},
        {"around the series",
         {{L"A", "Early", "s", moved}, {L"A", "Series", "s", ""}, {L"A", "Late", "s", movedToo}},
         "A/Series_2.ics: Series Early@ Late@\n"},
        {"the series in another folder",
         {{L"B", "Early", "s", moved}, {L"A", "Series", "s", ""}, {L"B", "Late", "s", movedToo}},
         "A/Series_1.ics: Series\nB/Early_1.ics: Early@\nB/Late_2.ics: Late@\n"},
        {"one meeting in two folders",
         {{L"A", "Series", "s", ""},
          {L"B", "Series", "s", ""},
          {L"A", "Moved in A", "s", moved},
          {L"B", "Moved in B", "s", moved}},
         "A/Series_1.ics: Series Moved in A@\nB/Series_1.ics: Series Moved in B@\n"},
        {"no series",
         {{L"A", "Alone", "gone", moved}, {L"A", "Other", "s", ""}},
         "A/Alone_1.ics: Alone@\nA/Other_2.ics: Other\n"},
        {"a second copy of the series",
         {{L"A", "Series", "s", ""}, {L"A", "Again", "s", ""}, {L"A", "Moved", "s", moved}},
         "A/Again_2.ics: Again\nA/Series_1.ics: Series Moved@\n"},
        {"two copies, each followed by its occurrence",
         {{L"A", "Series", "s", ""}, {L"A", "Moved", "s", moved}, {L"A", "Again", "s", ""}, {L"A", "Too", "s", moved}},
         "A/Again_3.ics: Again Too@\nA/Series_1.ics: Series Moved@\n"},
        {"two copies, then their occurrences",
         {{L"A", "Series", "s", ""}, {L"A", "Again", "s", ""}, {L"A", "Moved", "s", moved}, {L"A", "Too", "s", moved}},
         "A/Again_2.ics: Again Too@\nA/Series_1.ics: Series Moved@\n"},
        {"a copy, two occurrences, another copy",
         {{L"A", "Series", "s", ""}, {L"A", "Moved", "s", moved}, {L"A", "Too", "s", moved}, {L"A", "Again", "s", ""}},
         "A/Again_4.ics: Again Too@\nA/Series_1.ics: Series Moved@\n"},
        {"two occurrences, then the copies",
         {{L"A", "Moved", "s", moved}, {L"A", "Too", "s", moved}, {L"A", "Series", "s", ""}, {L"A", "Again", "s", ""}},
         "A/Again_4.ics: Again Too@\nA/Series_3.ics: Series Moved@\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesFolders();
        boost::shared_ptr<LinesLogger> logger = boost::make_shared<LinesLogger>();
        for (const Step& step : c.steps)
            EXPECT_EQ(AddAssetStatusWritten,
                      m_folders[step.folder]
                          ->AddAsset(boost::make_shared<SeriesEvent>(step.summary, step.uid, step.recurrenceId), {},
                                     logger, {}, "")
                          .status);
        for (const auto& folder : m_folders) folder.second->EndAddAssets({}, {}, logger);
        EXPECT_EQ(c.files, ListedEvents());
        bool again = false;
        for (const Step& step : c.steps) again = again || std::string(step.summary) == "Again";
        EXPECT_EQ(again
                      ? "WARNING : This series is another copy of one its calendar folder already holds under its UID "
                        "\"s\"; it was written under the UID \"s-2\" of its own, with its moved occurrences. Item: "
                        "Calendar Event | Subject : Again\n"
                      : "",
                  logger->lines);
    }
}

// A calendar object holds one occurrence per recurrence id: of two moved
// occurrences with one, the one modified last is kept (an unknown time is
// the earliest; of two alike, the later written), whichever order they come
// in, once the folder's items are all written; the report names the other in
// a WARNING line, and neither file it had stays behind.
TEST_F(ICalStoreTest, OneOccurrencePerRecurrenceIdIsKept) {
    struct Step {
        const char* summary;
        const char* recurrenceId;
        const char* modified;
    };
    const Step series = {"Series", "", ""};
    const Step older = {"Older", "20200108T100000Z", "20200105T080000Z"};
    const Step newer = {"Newer", "20200108T100000Z", "20200106T080000Z"};
    // The same occurrence, its recurrence id written in a zone.
    const Step newerZoned = {"Newer", ";TZID=Europe/Berlin:20200108T110000", "20200106T080000Z"};
    const Step untimed = {"Untimed", "20200108T100000Z", ""};
    const Step first = {"First", "20200108T100000Z", ""};
    const Step second = {"Second", "20200108T100000Z", ""};
    const Step other = {"Other day", "20200115T100000Z", "20200101T080000Z"};
    const char* const olderLeftOut =
        "WARNING : This moved occurrence was left out: its series' file holds one occurrence per recurrence id, and "
        "of the two with the recurrence id 20200108T100000Z the one modified last was kept (this one: modified Sun, "
        "05 Jan 2020 08:00:00 +0000; the one kept: modified Mon, 06 Jan 2020 08:00:00 +0000, Calendar Event | "
        "Subject : Newer). Item: Calendar Event | Subject : Older\n";
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* files;
        const char* lines;
    } cases[] = {
        {"series, older, newer", {series, older, newer}, "A/Series_1.ics: Series Newer@\n", olderLeftOut},
        {"series, newer, older", {series, newer, older}, "A/Series_1.ics: Series Newer@\n", olderLeftOut},
        {"older, newer, series", {older, newer, series}, "A/Series_3.ics: Series Newer@\n", olderLeftOut},
        {"newer, older, series", {newer, older, series}, "A/Series_3.ics: Series Newer@\n", olderLeftOut},
        {"another occurrence between",
         {series, older, other, newer},
         "A/Series_1.ics: Series Newer@ Other day@\n",
         olderLeftOut},
        {"one without a time",
         {series, newer, untimed},
         "A/Series_1.ics: Series Newer@\n",
         "WARNING : This moved occurrence was left out: its series' file holds one occurrence per recurrence id, and "
         "of the two with the recurrence id 20200108T100000Z the one modified last was kept (this one: no "
         "modification time; the one kept: modified Mon, 06 Jan 2020 08:00:00 +0000, Calendar Event | Subject : "
         "Newer). Item: Calendar Event | Subject : Untimed\n"},
        {"neither with a time",
         {series, first, second},
         "A/Series_1.ics: Series Second@\n",
         "WARNING : This moved occurrence was left out: its series' file holds one occurrence per recurrence id, and "
         "of the two with the recurrence id 20200108T100000Z the one modified last was kept (this one: no "
         "modification time; the one kept: no modification time, Calendar Event | Subject : Second). Item: Calendar "
         "Event | Subject : First\n"},
        {"one recurrence id written in a zone",
         {series, newerZoned, older},
         "A/Series_1.ics: Series Newer@\n",
         "WARNING : This moved occurrence was left out: its series' file holds one occurrence per recurrence id, and "
         "of the two with the recurrence id 20200108T100000Z the one modified last was kept (this one: modified Sun, "
         "05 Jan 2020 08:00:00 +0000; the one kept: modified Mon, 06 Jan 2020 08:00:00 +0000, Calendar Event | "
         "Subject : Newer). Item: Calendar Event | Subject : Older\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesFolders();
        boost::shared_ptr<LinesLogger> logger = boost::make_shared<LinesLogger>();
        m_folders[L"A"]->BeginAddAssets({}, {}, logger);
        for (const Step& step : c.steps)
            EXPECT_EQ(AddAssetStatusWritten, m_folders[L"A"]
                                                 ->AddAsset(boost::make_shared<SeriesEvent>(
                                                                step.summary, "s", step.recurrenceId, step.modified),
                                                            {}, logger, {}, "")
                                                 .status);
        m_folders[L"A"]->EndAddAssets({}, {}, logger);
        EXPECT_EQ(c.files, ListedEvents());
        EXPECT_EQ(c.lines, logger->lines);
    }
}

// The series' file takes the occurrence through a copy renamed over it: a
// write that fails leaves the file as it was and no copy behind, and the
// occurrence keeps a file of its own.
TEST_F(ICalStoreTest, AnOccurrenceThatCannotJoinItsSeriesKeepsAFileOfItsOwn) {
    SeriesFolders();
    ASSERT_EQ(AddAssetStatusWritten, Add(m_folders[L"A"], new SeriesEvent("Series of a summary long enough", "s", "")));
    const fs::path series = m_root / "A" / "Series of a summary long enough_1.ics";
    const std::string before = velquist_test::ReadFile(series.string());
    velquist_test::ErrorCapture errors;
    // Room for the occurrence's own file, not for the series' file with it.
    WithFileSizeLimit(before.size() + 10, nullptr, [&]() {
        EXPECT_EQ(AddAssetStatusWritten, Add(m_folders[L"A"], new SeriesEvent("Moved", "s", "20200108T100000Z")));
    });
    EXPECT_EQ(before, velquist_test::ReadFile(series.string()));
    EXPECT_EQ("A/Moved_2.ics: Moved@\nA/Series of a summary long enough_1.ics: Series of a summary long enough\n",
              ListedEvents());
    // (The captured lines are a file too, held to the same limit: the first
    // is whole.)
    EXPECT_EQ(0u, errors.Text().find("ERROR: ICSAssetFolder : AddAsset - cannot rewrite " + series.string()))
        << errors.Text();
}

// A stop at once while the occurrence goes into its series' file (here the
// signal of a write past the size limit, handled as the converter handles
// its second stop signal) ends the process with the series' file as it was
// and no copy of it left behind.
TEST_F(ICalStoreTest, AStopAtOnceLeavesTheSeriesFileWhole) {
    SeriesFolders();
    ASSERT_EQ(AddAssetStatusWritten, Add(m_folders[L"A"], new SeriesEvent("Series", "s", "")));
    const fs::path series = m_root / "A" / "Series_1.ics";
    const std::string before = velquist_test::ReadFile(series.string());
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        WithFileSizeLimit(before.size() + 10, &StopAtOnceAndEnd,
                          [&]() { Add(m_folders[L"A"], new SeriesEvent("Moved", "s", "20200108T100000Z")); });
        _exit(1);  // the stop did not come
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStoppedAtOnce) << status;
    EXPECT_EQ(before, velquist_test::ReadFile(series.string()));
    EXPECT_EQ("A/Series_1.ics: Series\n", ListedEvents());
}

// A series' file that cannot be written leaves the occurrences waiting in
// their own files, for the series' next try.
TEST_F(ICalStoreTest, OccurrencesWaitOnForASeriesThatCouldNotBeWritten) {
    SeriesFolders();
    ASSERT_EQ(AddAssetStatusWritten, Add(m_folders[L"A"], new SeriesEvent("Moved", "s", "20200108T100000Z")));
    const std::string waiting = velquist_test::ReadFile((m_root / "A" / "Moved_1.ics").string());
    {
        velquist_test::ErrorCapture errors;
        WithFileSizeLimit(16, nullptr, [&]() {
            EXPECT_EQ(AddAssetStatusFailed, Add(m_folders[L"A"], new SeriesEvent("Series", "s", "")));
        });
    }
    EXPECT_EQ(waiting, velquist_test::ReadFile((m_root / "A" / "Moved_1.ics").string()));
    EXPECT_EQ("A/Moved_1.ics: Moved@\n", ListedEvents());
    EXPECT_EQ(AddAssetStatusWritten, Add(m_folders[L"A"], new SeriesEvent("Series", "s", "")));
    EXPECT_EQ("A/Series_2.ics: Series Moved@\n", ListedEvents());
}
