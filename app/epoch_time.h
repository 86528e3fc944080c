// Times from the library or the peer directory, made safe to show: a time
// that is not finite, not positive or past the 64-bit range of seconds never
// reaches an integer conversion.
#pragma once

#include <string>

// True for a finite time above 0 and below 2^63 seconds.
bool epoch_seconds_usable(double t);
// relative_time_ago of a usable time; "-" for any other time and for an
// empty age text.
std::string age_or_dash(double t);
