/*
 * Lower-cases a text by handing it straight to fold_lower, which keeps non-UTF-8 bytes unchanged.
 */
#include "app/net_tab.h"
#include "app/text_fold.h"

std::string text_lower(std::string_view text) {
    return fold_lower(text);
}
