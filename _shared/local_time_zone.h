#pragma once

#include <QByteArray>

namespace orvane {

// Local-time conversions (every QDateTime in local time) ask the C library
// for the zone.  With TZ unset, glibc looks at the system zone file again on
// every conversion (a file-system call of several microseconds, most of the
// cost of a conversion, and a large share of reading a big board).
//
// followSystemTimeZone() names the system zone file in TZ, the same zone
// glibc would read itself, so that it keeps the zone it has read; and at most
// once a second it looks at the file itself: when the file (or the link that
// names the zone) changed, the zone is read again, so a change of the system
// zone is followed within a second.  Conversions stay the C library's own,
// with its daylight-saving rules.  A TZ that something else set (the user,
// a test) is left alone: glibc then does not look at the file either.
//
// Cheap enough to call before every conversion; thread-safe.
void followSystemTimeZone();

// The zone file followed (by default "/etc/localtime"), for tests: the next
// call of followSystemTimeZone() looks at it at once.
void setSystemZoneFileForTesting(const QByteArray &path);

} // namespace orvane
