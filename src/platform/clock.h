// Clocks of the station: UTC with microseconds, calendar seconds, a steady millisecond clock, sleep.
//
// The UTC clock can be shifted so that tests and the simulated station run at any date: the shift is
// taken from KVR_UTC_START=YYYY-MM-DDTHH:MM:SS (the UTC time the clock shows at program start) by
// ClockInitFromEnvironment, or set directly with ClockSetUtcStart / ClockSetUtcOffset. Everything that
// reads "now" in UTC (names of FF files, folder stamps, log lines, twilight) goes through this clock.
#pragma once
#include <cstdint>

namespace platform {

// Microseconds since 1970-01-01 UTC, shifted by the test offset.
int64_t UtcMicros();

// Whole seconds since 1970-01-01 UTC, shifted by the test offset. Not for durations: the wall clock can
// be stepped while the station runs; durations use SteadyMillis.
int64_t CalendarSeconds();

// Milliseconds of a monotonic clock (never shifted, never jumps).
int64_t SteadyMillis();

void SleepMs(int64_t ms);

// Shift the UTC clock so that it reads epochSeconds now and runs on from there.
void ClockSetUtcStart(int64_t epochSeconds);
// Shift the UTC clock by a fixed number of microseconds (0 removes the shift).
void ClockSetUtcOffset(int64_t micros);

// Test of clock steps: every arrival of signalNumber steps the UTC clock by stepMicros, as an NTP
// correction steps the system clock. The monotonic clock is not touched.
void ClockStepOnSignal(int signalNumber, int64_t stepMicros);

// Reads KVR_UTC_STEP (seconds: each SIGUSR1 then steps the UTC clock by that much) and KVR_UTC_START. Returns
// false (and leaves the clock unshifted) when the value does not parse; *bad then points at the value so the
// caller can report it.
bool ClockInitFromEnvironment(const char** bad);

// Parses "YYYY-MM-DDTHH:MM:SS[.mmm]" (UTC) into microseconds since 1970. False when malformed.
bool ParseIsoUtc(const char* text, int64_t* micros);

// Days from 1970-01-01 for a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int* y, int* m, int* d);

} // namespace platform
