// Signals of the client beyond the terminal's own: a broken pipe never ends
// the process.
#pragma once

void ignore_broken_pipes();
