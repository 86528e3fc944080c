#include "app/epoch_time.h"

#include <cmath>

#include "app/messaging.h"

bool epoch_seconds_usable(double t) {
    return std::isfinite(t) && t > 0 && t < 9223372036854775808.0;
}

std::string age_or_dash(double t) {
    // relative_time_ago gives no text for a time it cannot show.
    std::string age = relative_time_ago(t);
    return age.empty() ? "-" : age;
}
