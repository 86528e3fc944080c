#pragma once

// Seconds since the Unix epoch with the fraction kept: wall-clock nanoseconds / 10^9.
double wall_clock_seconds();
