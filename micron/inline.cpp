/*
 * Turns one line of inline markup into styled spans, carrying bold, italic, underline, colours and
 * alignment in the Parse_State across calls. Plain characters collect in a builder that is flushed
 * as a span before a style change, a reset or a link or field. A single backtick makes the next
 * character a formatting command, and "``" resets formatting to the state's defaults. Fields and
 * links go to parse_field and parse_link, which share one Markup_Scan over the text, and an
 * optional byte limit stops output early.
 */
#include "micron/markup.h"
#include "micron/parse.h"
#include "micron/text.h"
#include "micron/utf8.h"

namespace {

bool is_escapable(char c) {
    return c == '[' || c == '\\' || c == '`';
}

void flush_text_part(std::vector<Span>& spans, std::string& builder, const Parse_State& state) {
    // An empty builder emits nothing, so consecutive commands make no empty spans.
    if (builder.empty()) return;
    Span& span = spans.emplace_back();
    span.text = sanitize_text_runes(builder);
    // The span takes the style in force before the command that caused the flush.
    span.style = style_from_state(state);
    builder.clear();
}

void reset_formatting(Parse_State& state) {
    state.bold = false;
    state.italic = false;
    state.underline = false;
    state.fg = state.default_fg;
    state.bg = state.default_bg;
    state.align = state.default_align;
}

// The colour written after the "F" or "B" at `at`. Returns how many bytes after
// the letter it takes: 7 for "T" and six digits, 8 for two three-digit halves
// joined by a backtick and the same letter (interleaved), 3 for three digits;
// 0 when the line ends too soon.
std::size_t read_color_code(std::string_view text, std::size_t at, std::string& color) {
    // The caller's pos is at the letter; it adds the returned count and then one more, which skips
    // the whole code.
    const std::size_t n = text.size();
    const char letter = text[at];
    if (at + 1 < n && text[at + 1] == 'T' && n - (at + 2) >= 6) {
        color.assign(text.substr(at + 2, 6));
        return 7;
    }
    // The interleaved form is tested before the three-byte one: in "Fab1`Fcde" the bytes at
    // offsets 6,1,7,2,8,3 give "cadbe1" and 8 is returned.
    if (at + 8 < n && text[at + 4] == '`' && text[at + 5] == letter) {
        const std::size_t order[6] = {6, 1, 7, 2, 8, 3};
        color.clear();
        for (std::size_t i : order) color.push_back(text[at + i]);
        return 8;
    }
    // The three bytes are taken as they are, whether digits or not.
    if (at + 3 < n) {
        color.assign(text.substr(at + 1, 3));
        return 3;
    }
    return 0;
}

} // namespace

std::vector<Span> make_output(Parse_State& state, std::string_view text, bool escape,
                              int64_t limit) {
    std::vector<Span> spans;
    spans.reserve(8);
    make_output_into(state, text, escape, limit, spans);
    return spans;
}

void make_output_into(Parse_State& state, std::string_view text, bool escape, int64_t limit,
                      std::vector<Span>& spans) {
    // With no escape requested and no backtick, the whole text becomes one span, shortened by
    // cut_to_limit.
    if (!escape && text.find('`') == std::string_view::npos) {
        Span& span = spans.emplace_back();
        span.text = sanitize_text_runes(cut_to_limit(text, limit));
        span.style = style_from_state(state);
        return;
    }

    const std::size_t n = text.size();
    Markup_Scan scan = markup_scan_init(text);
    std::string builder;
    std::size_t pos = 0;
    int64_t added = 0;
    // escape=true makes the first byte literal, as if a backslash came before it.
    bool escape_pending = escape;
    bool code_mode = false;
    auto add = [&](char c) {
        builder.push_back(c);
        added++;
    };

    // A limit of 0 or less means none; added counts bytes, not columns.
    while (pos < n && !(limit > 0 && added >= limit)) {
        const char b = text[pos];
        if (!code_mode) {
            if (escape_pending) {
                add(b);
                pos++;
                escape_pending = false;
            } else if (b == '\\') {
                // A backslash escapes only '[', '\\' or '`'; before any other character it stays
                // as a literal backslash.
                if (pos + 1 < n && is_escapable(text[pos + 1])) {
                    escape_pending = true;
                } else {
                    add('\\');
                }
                pos++;
            } else if (b == '`' && pos + 1 < n && text[pos + 1] == '`') {
                flush_text_part(spans, builder, state);
                reset_formatting(state);
                pos += 2;
            } else if (b == '`') {
                flush_text_part(spans, builder, state);
                pos++;
                code_mode = true;
            } else {
                // A character is kept whole or not at all.
                std::size_t length;
                // Only the byte length of the decoded character is used here: with limit 5 and 4
                // bytes added, a 2-byte character ends the output instead of being split.
                micron_decode_rune(text, pos, length);
                if (limit > 0 && added + static_cast<int64_t>(length) > limit) break;
                builder.append(text.substr(pos, length));
                added += static_cast<int64_t>(length);
                pos += length;
            }
            continue;
        }

        // The command byte is consumed whatever it is, so an unknown command drops both the
        // backtick and that byte.
        code_mode = false;
        switch (b) {
        case '!': state.bold = !state.bold; break;
        case '*': state.italic = !state.italic; break;
        case '_': state.underline = !state.underline; break;
        // For "Fabc" the three-byte form is read and pos moves 4 in all; when the line ends too
        // soon only the letter is skipped and the colour stays.
        case 'F':
        case 'B': {
            std::string color;
            std::size_t taken = read_color_code(text, pos, color);
            if (taken > 0) (b == 'F' ? state.fg : state.bg) = std::move(color);
            pos += taken;
            break;
        }
        case 'f': state.fg = state.default_fg; break;
        case 'b': state.bg = state.default_bg; break;
        case 'c': state.align = Line_Align::Center; break;
        case 'l': state.align = Line_Align::Left; break;
        case 'r': state.align = Line_Align::Right; break;
        case 'a': state.align = state.default_align; break;
        // A backslash after a backtick acts as a bare one would.
        case '\\':
            if (pos + 1 < n && is_escapable(text[pos + 1])) {
                escape_pending = true;
            } else {
                add('\\');
            }
            break;
        case '<':
        case '[': {
            flush_text_part(spans, builder, state);
            // A field or link begins only after a backtick, and pos is at its '<' or '['. On
            // success pos jumps past it without the trailing pos++; otherwise that byte is skipped
            // like any other command byte.
            Markup_Result r = b == '<' ? parse_field(text, pos, style_from_state(state), scan)
                                       : parse_link(text, pos, style_from_state(state), scan);
            if (r.ok) {
                spans.push_back(std::move(r.span));
                pos += r.consumed;
                continue;
            }
            break;
        }
        default: break;
        }
        pos++;
    }
    // Text left when the loop ends, including text stopped by the limit, becomes the last span.
    flush_text_part(spans, builder, state);
}
