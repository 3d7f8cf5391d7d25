#pragma once
// Zones by the machine's own zone database (/usr/share/zoneinfo, kept
// current by the system's updates), as ICU zones. ICU's built-in zone data
// is as old as the ICU release: wall clocks and VTIMEZONEs made from it put
// an event of a zone whose rules changed since an hour off in every reader
// that takes the zone by its name, and zones made since are unknown to it.
// ICU stays the source of what only it holds: Windows zone names and ids,
// canonical ids, and zones of ICU's custom form ("GMT+05:30").
//
// Every place that makes a zone from an id, or takes the machine's zone,
// comes here, so a run writes every wall clock and every VTIMEZONE from one
// set of rules. The rules depend on the zone database alone, never on the
// machine's zone, so the bytes are the same on every machine that has that
// database.
#include <memory>
#include <string>
#include <vector>

#include <unicode/timezone.h>

// The zone an id names ("America/Mexico_City", "US/Eastern", "UTC"), its
// rules read from the machine's zone database, under the id given. An id
// whose file the database holds but cannot be read gets its canonical id's
// (ICU's) rules from the database where they can be read, under the id
// given. An id the database does not hold, whose canonical id it does, is
// that zone, under that id, so readers that take a zone by its name know
// it. Any other id is ICU's: its built-in rules (a zone whose file cannot
// be read, an id only ICU knows), a custom offset ("GMT+05:30"), or ICU's
// unknown zone "Etc/Unknown" for an id no one knows, as
// icu::TimeZone::createTimeZone answers. Where the machine has a zone
// database, every zone taken by rules other than its own is said once per
// run (TakeZoneRulesNotes). Where it has none, every zone is ICU's, which
// SystemZoneDatabaseNote says. Made once per thread and id; the caller owns
// the copy.
std::unique_ptr<icu::TimeZone> CreateSystemTimeZone(const std::string& id);
// The same zone, shared with the thread's cache rather than copied: a copy
// of a zone made from the database's rules is rebuilt, and an archive's
// events name a handful of zones each.
std::shared_ptr<const icu::TimeZone> SharedSystemTimeZone(const std::string& id);

// Whether the zone of id (CreateSystemTimeZone) has the zone database's
// rules; false for one of ICU's.
bool HasDatabaseRules(const std::string& id);

// What the report says of each zone made or looked up since the last call
// that was taken by rules other than the zone database's, one line each, in
// the order met: the id, why, and the zone or rules it was taken as. A run
// takes them as it goes and says each zone once.
std::vector<std::string> TakeZoneRulesNotes();

// The machine's zone: the C library's local time, read as the C library
// reads it (TZ naming a zone of the database, a file by its path, or a
// POSIX rule such as "EST5EDT,M3.2.0,M11.1.0"; /etc/localtime where TZ is
// not set), so that mail dates show the clock the machine's own programs
// show. A default zone that tests or front ends set with
// icu::TimeZone::adoptDefault, other than the one ICU found on the machine,
// is taken instead, by the rules of CreateSystemTimeZone.
std::unique_ptr<icu::TimeZone> CreateDefaultSystemTimeZone();
// The same zone, borrowed: the thread's own, good until the next call.
const icu::TimeZone* MachineSystemTimeZone();

// Whether the machine has a zone database to read zones from; without one,
// zones are ICU's own (SystemZoneDatabaseNote says so).
bool HasSystemZoneDatabase();

// The line the report gives a run on a machine without a zone database;
// empty on one that has it.
std::string SystemZoneDatabaseNote();

// The zone database's version ("2025b"), empty when it does not say.
std::string SystemZoneDatabaseVersion();
