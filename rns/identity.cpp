#include "rns/identity.h"

Rns_Status identity_load(std::string_view path, Rns_Identity*& out) {
    out = nullptr;
    auto text = c_text(path);
    if (path.empty() || !text) return rns_status::Invalid_Argument;
    out = rns_identity_load(text->c_str());
    return out ? rns_status::Ok : rns_status::Identity_Load_Failed;
}

void identity_destroy(Rns_Identity* identity) {
    rns_identity_destroy(identity);
}
