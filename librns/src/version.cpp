/*
 * Reports the library's version as a fixed text.
 */
#include "librns.h"

extern "C" const char* rns_version(void) {
    return "1.5";
}
