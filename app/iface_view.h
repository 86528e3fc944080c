// One interface as the Interfaces tab keeps it between the library's lists.
#pragma once

#include <cstdint>
#include <string>

#include "net/interfaces.h"

// The library's entry, and how many refreshes in a row did not list it.
struct Iface_View : Interface_Entry {
    int64_t missed = 0;
};
