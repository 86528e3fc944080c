// The forms of a held quit's text, from the whole down to the fewest words
// that still name each kind of loss: the words typed or sending, the
// conversations and the peer file. A line shows the first that fits of those
// naming the most conversations by name.
#include "app/quit_held.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ui/text_width.h"

namespace {

enum class Names { Whole, Cut, Count };

struct Form {
    // A list of what is lost after the keys; else the status's own wording,
    // each failing save as "could not save ...".
    bool list = false;
    bool reasons = false;
    Names names = Names::Whole;
    // "peers" for "peers.msgpack".
    bool peers_short = false;
    // "edit", "unsent", "sending".
    bool tiny_words = false;
    // 0: "[Ctrl+S save, ]Ctrl+Q again quits without them: "; with several
    // losses, 1: without "without them", 2: "Ctrl+Q again quits: " alone.
    int keys = 0;
};

// Names before reasons: the whole text counts several conversations.
constexpr std::array<Form, 12> FORMS = {{
    {false, true, Names::Whole},
    {false, false, Names::Whole},
    {false, false, Names::Cut},
    {},
    {false, false, Names::Count},
    {true, false, Names::Whole},
    {true, false, Names::Cut},
    {true, false, Names::Count},
    {true, false, Names::Count, true},
    {true, false, Names::Count, true, true},
    {true, false, Names::Count, true, true, 1},
    {true, false, Names::Count, true, true, 2},
}};
constexpr std::size_t WHOLE_TEXT = 3;
// Cut where nothing fits: the last that keeps every key whole.
constexpr std::size_t LAST_WITH_ALL_KEYS = 10;

// A name cut shorter than this says too little to be told from another.
constexpr int64_t NAME_COLUMNS_MIN = 8;

constexpr std::string_view SAID_AFTER = "; ";

std::string joined(const std::vector<std::string>& items, std::string_view last_separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? last_separator : std::string_view(", ");
        text += items[i];
    }
    return text;
}

std::vector<std::string> work_words(const Quit_Held& held, bool tiny) {
    std::vector<std::string> work;
    if (held.edited) work.emplace_back(tiny ? "edit" : "unsaved changes");
    if (held.unsent) work.emplace_back(tiny ? "unsent" : "unsent message");
    if (held.sending)
        work.emplace_back(tiny           ? "sending"
                          : work.empty() ? "message still sending"
                                         : "a message still sending");
    return work;
}

std::string cut_name(const std::string& name, int64_t columns) {
    if (text_width(name) <= columns) return name;
    return std::string(text_truncate_to_width(name, columns - 1)) + "\u2026";
}

std::string conversations_named(const Quit_Held& held, Names names, int64_t name_columns) {
    const std::size_t n = held.names.size();
    if (names == Names::Count)
        return n == 1 ? "1 conversation" : std::to_string(n) + " conversations";
    std::vector<std::string> shown;
    for (const std::string& name : held.names)
        shown.push_back(names == Names::Cut ? cut_name(name, name_columns) : name);
    return (n == 1 ? "conversation with " : "conversations with ") + joined(shown, " and ");
}

std::size_t losses_named(const Quit_Held& held) {
    return (held.edited ? 1 : 0) + (held.unsent ? 1 : 0) + (held.sending ? 1 : 0) +
           held.names.size() + (held.peers_trouble.empty() ? 0 : 1);
}

// How to quit, and what follows it. The keys always lead as the whole text
// says them; only to name several losses on one line do words give way.
std::string keys_said(const Quit_Held& held, int keys) {
    const std::size_t lost = losses_named(held);
    if (lost == 1) keys = 0;
    const std::string save = held.edited && keys < 2 ? "Ctrl+S save, " : "";
    if (keys > 0) return save + "Ctrl+Q again quits: ";
    return save + (lost == 1 ? "Ctrl+Q again quits without it: "
                             : "Ctrl+Q again quits without them: ");
}

bool has_saves(const Quit_Held& held) {
    return !held.names.empty() || !held.peers_trouble.empty();
}

std::string form_text(const Quit_Held& held, const Form& form, int64_t name_columns) {
    const std::vector<std::string> work = work_words(held, form.tiny_words);
    const bool peers = !held.peers_trouble.empty();
    std::string text = keys_said(held, form.keys);
    if (form.list) {
        std::vector<std::string> items = work;
        if (!held.names.empty()) items.push_back(conversations_named(held, form.names, name_columns));
        if (peers) items.emplace_back(form.peers_short ? "peers" : "peers.msgpack");
        return text + joined(items, ", ");
    }
    std::vector<std::string> said;
    if (!work.empty()) said.push_back(joined(work, " and "));
    if (!held.names.empty())
        said.push_back("could not save " + conversations_named(held, form.names, name_columns) +
                       (form.reasons && !held.reason.empty() ? ": " + held.reason : ""));
    if (peers)
        said.push_back(form.reasons ? held.peers_trouble
                                    : std::string("could not save peers to peers.msgpack"));
    for (std::size_t i = 0; i < said.size(); ++i) text += (i > 0 ? "; " : "") + said[i];
    return text;
}

// The conversations named each by name, not counted: a line showing the
// form names them all. The whole text counts several.
bool names_each(const Quit_Held& held, std::size_t at) {
    if (held.names.empty()) return true;
    if (at == WHOLE_TEXT) return held.names.size() == 1;
    return FORMS[at].names != Names::Count;
}

// The forms in the order a line tries them: those naming each conversation
// first, so that a wider line never names fewer; each part from the most
// detailed. The count of those naming each.
struct Form_Order {
    std::array<std::size_t, FORMS.size()> at{};
    std::size_t naming = 0;
};

Form_Order form_order(const Quit_Held& held) {
    Form_Order order;
    std::size_t n = 0;
    for (const bool naming : {true, false})
        for (std::size_t at = 0; at < FORMS.size(); ++at)
            if (names_each(held, at) == naming) order.at[n++] = at;
    for (std::size_t at = 0; at < FORMS.size(); ++at) order.naming += names_each(held, at) ? 1 : 0;
    return order;
}

// The form's text where it fits `columns`, its names cut as far as that
// needs (none: they cannot be).
std::optional<std::string> form_fitting(const Quit_Held& held, std::size_t at, int64_t columns) {
    const Quit_Held_Form& measured = held.forms[at];
    if (!measured.shown) return std::nullopt;
    if (at == WHOLE_TEXT || FORMS[at].names != Names::Cut) {
        if (measured.width > columns) return std::nullopt;
        return measured.text;
    }
    // What the rest leaves goes to the names, shortest first: each whole
    // while its share holds it, the longer ones cut to an equal share.
    const std::vector<int64_t>& widths = held.name_widths;
    const auto n = static_cast<int64_t>(widths.size());
    int64_t room = columns - measured.width;
    int64_t share = 0;
    for (int64_t i = 0; i < n; ++i) {
        share = room / (n - i);
        if (widths[static_cast<std::size_t>(i)] > share) break;
        room -= widths[static_cast<std::size_t>(i)];
    }
    if (share < NAME_COLUMNS_MIN) return std::nullopt;
    std::string text = form_text(held, FORMS[at], share);
    if (text_width(text) > columns) return std::nullopt;
    return text;
}

struct Fitting {
    std::size_t tried = 0;
    std::string text;
};

// The first of the first `count` forms in order that fits.
std::optional<Fitting> first_fitting(const Quit_Held& held, const Form_Order& order,
                                     std::size_t count, int64_t columns) {
    for (std::size_t i = 0; i < count; ++i)
        if (std::optional<std::string> text = form_fitting(held, order.at[i], columns))
            return Fitting{i, std::move(*text)};
    return std::nullopt;
}

} // namespace

void quit_held_measure(Quit_Held& held) {
    held.name_widths.clear();
    for (const std::string& name : held.names) held.name_widths.push_back(text_width(name));
    std::sort(held.name_widths.begin(), held.name_widths.end());
    held.forms.assign(FORMS.size(), Quit_Held_Form{});
    for (std::size_t at = 0; at < FORMS.size(); ++at) {
        Quit_Held_Form& measured = held.forms[at];
        if (at == WHOLE_TEXT) {
            measured = {true, held.text, text_width(held.text)};
            continue;
        }
        const Form& form = FORMS[at];
        // Without a failing save the whole text, led by the work, is the longest form.
        if (!form.list && !has_saves(held)) continue;
        if (form.names != Names::Cut) {
            std::string text = form_text(held, form, 0);
            measured = {true, text, text_width(text)};
            continue;
        }
        if (held.names.empty()) continue;
        // Cut to one column a name is "…", or itself where it is no wider.
        int64_t names_width = 0;
        for (const int64_t width : held.name_widths) names_width += std::min<int64_t>(width, 1);
        measured = {true, "", text_width(form_text(held, form, 1)) - names_width};
    }
}

std::string quit_held_for_width(const Quit_Held& held, std::string_view after, int64_t columns) {
    if (held.forms.size() != FORMS.size()) {
        Quit_Held measured = held;
        quit_held_measure(measured);
        return quit_held_for_width(measured, after, columns);
    }
    const std::string behind =
        after.empty() ? std::string() : std::string(SAID_AFTER) + std::string(after);
    const Form_Order order = form_order(held);
    // The held text alone decides how much it names; what is said after it
    // is whole where a form naming as much leaves it room.
    const std::optional<Fitting> alone = first_fitting(held, order, FORMS.size(), columns);
    if (!alone) return held.forms[LAST_WITH_ALL_KEYS].text + behind;
    if (behind.empty()) return alone->text;
    const std::size_t as_much = alone->tried < order.naming ? order.naming : FORMS.size();
    const std::optional<Fitting> beside =
        first_fitting(held, order, as_much, columns - text_width(behind));
    return (beside ? beside->text : alone->text) + behind;
}
