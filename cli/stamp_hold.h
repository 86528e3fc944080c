// A hold on the client's stamp search, for tests.
#pragma once

// True while QEL_TEST_STAMP_HOLD names a file that exists: tests hold the
// search that way to see a send while it stamps, however fast the build.
bool stamp_hold_requested();
