#pragma once
// Lets icalendar's to_tz read a zone definition whose rules end with an
// UNTIL in UTC: prepended to the Python checks that build zones with it.

namespace velquist_test {

const char kToTzReadsUTCUntil[] = R"PY(
# icalendar 4.0.3 hands a VTIMEZONE's UNTIL, in UTC as RFC 5545 wants it
# there, to dateutil with the observance's floating DTSTART, which dateutil
# refuses; icalendar then drops the UNTIL's zone itself. Its to_tz reads the
# UNTIL so from the start here, as later icalendar releases do.
import types as _types
import dateutil.rrule as _dateutil_rrule
import icalendar.cal as _icalendar_cal
_icalendar_cal.dateutil = _types.SimpleNamespace(rrule=_types.SimpleNamespace(
    rrulestr=lambda text, **kw: _dateutil_rrule.rrulestr(text, ignoretz=True, **kw)))
)PY";

}  // namespace velquist_test
