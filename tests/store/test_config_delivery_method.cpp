// The words of the delivery methods.
#include <gtest/gtest.h>

#include "lxmf/delivery_method.h"

namespace {

// Display names are capitalised and propagated shows as "Propagate". Values outside 1 to 4, such
// as 0, are Unknown. Only 4 (Paper) has a display name; 4 above is the number Paper has. The
// config name for Paper and 0 is direct.
TEST(DeliveryMethod, Words) {
    EXPECT_EQ(method_display_name(Opportunistic), "Opportunistic");
    EXPECT_EQ(method_display_name(Direct), "Direct");
    EXPECT_EQ(method_display_name(Propagated), "Propagate");
    EXPECT_EQ(method_display_name(Paper), "Paper");
    EXPECT_EQ(method_display_name(4), "Unknown");
    EXPECT_EQ(method_display_name(0), "Unknown");

    EXPECT_EQ(method_config_name(Opportunistic), "opportunistic");
    EXPECT_EQ(method_config_name(Propagated), "propagated");
    EXPECT_EQ(method_config_name(Paper), "direct");
    EXPECT_EQ(method_config_name(0), "direct");
}

// Parsing trims surrounding white space, ignores case, and accepts the prefixes "opp" and "prop"
// and the digits 1 to 3. Anything else, including empty text, "paper", "5" and a space inside the
// word, falls back to Direct.
TEST(DeliveryMethod, FromString) {
    struct {
        const char* text;
        Delivery_Method want;
    } cases[] = {
        {" Opp\t", Opportunistic},
        {"opportunistic", Opportunistic},
        {"1", Opportunistic},
        {"PROPAGATED", Propagated},
        {"propagate", Propagated},
        {"prop", Propagated},
        {"3", Propagated},
        {"direct", Direct},
        {"2", Direct},
        {"", Direct},
        {"paper", Direct},
        {"5", Direct},
        {"o pp", Direct},
    };
    for (const auto& c : cases)
        EXPECT_EQ(method_from_string(c.text), c.want) << '"' << c.text << '"';
    // The configuration words read back as what they were written from.
    for (uint8_t m : {Opportunistic, Direct, Propagated})
        EXPECT_EQ(method_from_string(method_config_name(m)), m);
    EXPECT_EQ(method_from_string(method_config_name(Paper)), Direct);
}

// Cycles Direct, Opportunistic, Propagated and back to Direct. Paper and 0 step to Direct.
TEST(DeliveryMethod, Next) {
    EXPECT_EQ(method_next(Direct), Opportunistic);
    EXPECT_EQ(method_next(Opportunistic), Propagated);
    EXPECT_EQ(method_next(Propagated), Direct);
    EXPECT_EQ(method_next(Paper), Direct);
    EXPECT_EQ(method_next(0), Direct);
}

// method_prev is the inverse of method_next on the three cyclic methods; Paper and 0 also map to
// Direct.
TEST(DeliveryMethod, PrevUndoesNext) {
    for (uint8_t m : {Direct, Opportunistic, Propagated}) {
        EXPECT_EQ(method_prev(method_next(m)), m) << int(m);
        EXPECT_EQ(method_next(method_prev(m)), m) << int(m);
    }
    EXPECT_EQ(method_prev(Paper), Direct);
    EXPECT_EQ(method_prev(0), Direct);
}

} // namespace
