/*
 * Builds list filter text: trimmed with trim_unicode_space, then lowered with fold_lower.
 */
#include "app/list_filter.h"

#include "app/text_fold.h"
#include "store/config_load.h"

std::string lower_runes(std::string_view text) {
    return fold_lower(text);
}

std::string list_filter_text(const Text_Input& input) {
    return lower_runes(trim_unicode_space(input_text(input)));
}
