// The node's identity, loaded by the library from the identity file.
#pragma once

#include "rns/util.h"

#include <string_view>

Rns_Status identity_load(std::string_view path, Rns_Identity*& out);
void identity_destroy(Rns_Identity* identity);
