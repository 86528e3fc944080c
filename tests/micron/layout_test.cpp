/*
 * Tests layout_doc, which wraps each document line into rows of segments at a given width,
 * together with the scanning helpers and the rune width measures. The builders make documents
 * directly from spans without the parser, and row_texts shows each row as its segments joined by
 * "|", so whole wraps read as tables. Further tests cover indentation by depth, literal lines,
 * dividers, numbering of links and fields, and finding the row of a link or field.
 */
#include <gtest/gtest.h>

#include "describe.h"
#include "micron/layout.h"
#include "micron/parse.h"
#include "micron/width.h"

namespace {

Span text_span(std::string text, Span_Kind kind = Span_Kind::Text) {
    Span s;
    s.kind = kind;
    s.text = std::move(text);
    s.style.fg = "ddd";
    return s;
}

Doc doc_of(std::vector<std::vector<Span>> lines, int64_t depth = 0) {
    Doc doc;
    for (auto& spans : lines) {
        Doc_Line line;
        line.spans = std::move(spans);
        line.depth = depth;
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

using Rows = std::vector<std::string>;

// One line of one text span laid out at a width.
struct Wrap_Case {
    const char* name;
    std::string text;
    int64_t width;
    Rows want;
};

// Each case lays out a fresh single-span line, marked literal when asked, and the case name labels
// any failure.
void expect_wraps(std::initializer_list<Wrap_Case> cases, bool literal = false) {
    for (const Wrap_Case& c : cases) {
        Doc doc = doc_of({{text_span(c.text)}});
        doc.lines[0].literal = literal;
        EXPECT_EQ(row_texts(layout_doc(doc, c.width)), c.want) << c.name;
    }
}

} // namespace

// Words move whole to the next row. Blanks between words are their own segments, kept only when
// the whole run fits. Leading blanks of a non-literal line disappear, and a word longer than the
// row is cut at the width.
TEST(MicronLayout, WrapsWordsBlanksAndLongWords) {
    // Width 0 is laid out as width 1. Tabs and combining marks take no column, so three accented
    // letters count as 3 columns, not 6.
    expect_wraps({
        {"two words wider than the row", "hello world", 5, {"hello", "world"}},
        {"blank between short words", "ab cd", 5, {"ab| |cd"}},
        {"leading blanks never shown", "   x", 5, {"x"}},
        {"blanks that fit stay at the row end", "abc  de", 5, {"abc|  ", "de"}},
        {"a blank run that does not fit is dropped whole", "abc   de", 5, {"abc", "de"}},
        {"a word filling the row closes it only when more follows", "abcde", 5, {"abcde"}},
        {"a long word in an empty row is cut", "abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        {"a long word moves to a new row first",
         "ab abcdefghijkl",
         5,
         {"ab| ", "abcde", "fghij", "kl"}},
        {"TABs take no column", "a\tb", 2, {"a|\t|b"}},
        {"width 0 lays out as 1", "ab", 0, {"a", "b"}},
        {"a wide rune wider than the row takes its own row",
         "\xe4\xbd\xa0x",
         1,
         {"\xe4\xbd\xa0", "x"}},
        {"blank-only text yields one empty row", "   ", 5, {""}},
        {"combining marks take no column",
         "e\xcc\x81" "e\xcc\x81" "e\xcc\x81 x",
         5,
         {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81| |x"}},
        {"a cut word keeps each mark with its letter",
         "e\xcc\x81" "e\xcc\x81\xcc\x88" "e\xcc\x81",
         2,
         {"e\xcc\x81" "e\xcc\x81\xcc\x88", "e\xcc\x81"}},
    });
}

TEST(MicronLayout, LiteralLinesKeepTheirIndent) {
    // Code inside a literal block keeps its shape; the same text outside does not.
    Doc code = parse_page("`=\ndef main():\n    print(\"hi\")\n`=\n    print(\"hi\")");
    // Inside the literal block the four-space indent survives as its own segment; the same print
    // line after the block loses it.
    EXPECT_EQ(row_texts(layout_doc(code, 40)),
              (Rows{"def| |main():", "    |print(\"hi\")", "print(\"hi\")"}));

    // In literal lines, leading blanks are text and wrap like text: seven blanks at width 3 give
    // rows of 3, 3 and 1 blank before x. Only the first row of a wrapped line keeps the indent.
    expect_wraps(
        {
            {"indent kept", "  x", 5, {"  |x"}},
            {"blank-only line keeps its blanks", "   ", 5, {"   "}},
            {"indent wider than the row wraps as it is", "       x", 3, {"   ", "   ", " |x"}},
            {"indent that fills the row", "   xy", 3, {"   ", "xy"}},
            {"later rows of a wrapped line start at their text", "  ab cd", 4, {"  |ab", "cd"}},
        },
        true);
}

// Each wide character takes two columns, and a row may break between two wide characters, or
// between wide and narrow text, without a blank. At width 5, two wide characters (4 columns) fit
// on each row.
TEST(MicronLayout, WideCharactersBreakBetweenEachOther) {
    const std::string ni = "\xe4\xbd\xa0", hao = "\xe5\xa5\xbd", shi = "\xe4\xb8\x96",
                      jie = "\xe7\x95\x8c", zwsp = "\xe2\x80\x8b";
    expect_wraps({
        {"between two wide characters", ni + hao + shi + jie, 5, {ni + hao, shi + jie}},
        {"between wide and narrow", "ab" + ni + hao + "cd", 6, {"ab" + ni + hao, "cd"}},
        {"a zero-width mark stays with its character", ni + zwsp + hao, 2, {ni + zwsp, hao}},
        {"wide characters fill the row after text",
         "abc" + ni + hao + shi,
         6,
         {"abc" + ni, hao + shi}},
        {"a wide character that does not fit starts the next row",
         "abc" + ni + " def",
         4,
         {"abc", ni + "| ", "def"}},
    });

    // A bold span in Chinese prose continues the row it falls on.
    Doc spans = parse_page(ni + hao + "`!" + shi + jie + "`!" + ni + hao);
    // At width 10, 2 + 2 + 2 + 2 + 2 = 10 columns across three spans fill the first row, and the
    // last character starts the second.
    EXPECT_EQ(row_texts(layout_doc(spans, 10)), (Rows{ni + hao + "|" + shi + jie + "|" + ni, hao}));
}

// Indent is two columns per depth level, so depth 5 gives 10 and the indent is capped at 16. When
// the indent leaves no room, as with 10 columns at width 8, the text wraps one rune per row.
TEST(MicronLayout, IndentsByDepthAndKeepsOneRowPerEmptyLine) {
    Doc deep = doc_of({{text_span("ab c")}}, 5);
    Doc_Layout layout = layout_doc(deep, 8);
    EXPECT_EQ(row_texts(layout), (Rows{"a", "b", "c"}));
    for (const Layout_Row& r : layout.rows) EXPECT_EQ(r.indent, 10);

    Doc very_deep = doc_of({{text_span("x")}}, 20);
    EXPECT_EQ(layout_doc(very_deep, 80).rows[0].indent, 16);

    // An empty line and a line of only blank spans each give exactly one row without segments, and
    // line_index ties each row to its source line.
    Doc empty = doc_of({{}, {text_span(""), text_span("  ")}});
    // layout_doc_into refills the existing layout, so the rows reference now sees the rows of this
    // second document.
    layout_doc_into(layout, empty, 10);
    const std::vector<Layout_Row>& rows = layout.rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].line_index, 1);
    EXPECT_TRUE(rows[0].segments.empty());
    EXPECT_TRUE(rows[1].segments.empty());
}

// A divider fills the rest of its row with dashes (7 after 3 columns of text at width 10), ends
// the row and has no link number. On a row that is already full it adds nothing.
TEST(MicronLayout, DividersFillTheRestOfTheirRow) {
    Doc doc = doc_of({{text_span("abc"), text_span("", Span_Kind::Divider), text_span("next")}});
    Doc_Layout layout = layout_doc(doc, 10);
    const std::vector<Layout_Row>& rows = layout.rows;
    EXPECT_EQ(row_texts(layout), (Rows{"abc|-------", "next"}));
    EXPECT_EQ(rows[0].segments[1].kind, Span_Kind::Divider);
    EXPECT_EQ(rows[0].segments[1].link_index, -1);

    Doc full = doc_of({{text_span("abcdefghij"), text_span("", Span_Kind::Divider)}});
    EXPECT_EQ(row_texts(layout_doc(full, 10)), (Rows{"abcdefghij"}));

    // Wider than the constant fill: several segments, the same dashes.
    Doc wide = doc_of({{text_span("", Span_Kind::Divider)}});
    layout_doc_into(layout, wide, 10000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(row_display_width(rows[0]), 10000);
}

// Links are numbered in document order across lines, and fields are numbered separately. The
// wrapped link is 0, and every one of its segments shares that number and URL; the empty link is
// 1; the partial is 2. The two fields are 0 and 1.
TEST(MicronLayout, NumbersLinksAndFieldsAcrossTheDoc) {
    Span link = text_span("one two three", Span_Kind::Link);
    link.url = "nomadnetwork://:/page/a.mu";
    Doc doc = doc_of({{link, text_span("", Span_Kind::Link), text_span("f", Span_Kind::Field)},
                      {text_span("p", Span_Kind::Partial), text_span("g", Span_Kind::Field)}});
    Doc_Layout layout = layout_doc(doc, 8);
    const std::vector<Layout_Row>& rows = layout.rows;
    EXPECT_EQ(row_texts(layout), (Rows{"one| |two| ", "three|f", "p|g"}));
    for (const Layout_Segment& s : rows[0].segments) {
        EXPECT_EQ(s.link_index, 0);
        EXPECT_EQ(s.url, link.url);
    }
    // The empty link took number 1 though it shows nothing.
    EXPECT_EQ(rows[1].segments[1].field_index, 0);
    EXPECT_EQ(rows[1].segments[1].link_index, -1);
    EXPECT_EQ(rows[2].segments[0].link_index, 2);
    EXPECT_EQ(rows[2].segments[1].field_index, 1);

    // A row lookup returns the row where the numbered item appears, and 0 for a number out of
    // range. The row count drops from 3 to 2 once the first line fits at width 100.
    EXPECT_EQ(layout_row_of_link(doc, 8, 2), 2);
    EXPECT_EQ(layout_row_of_link(doc, 8, -1), 0);
    EXPECT_EQ(layout_row_of_link(doc, 8, 9), 0);
    EXPECT_EQ(layout_row_of_field(doc, 8, 1), 2);
    EXPECT_EQ(layout_row_count(doc, 8), 3);
    EXPECT_EQ(layout_row_count(doc, 100), 2);
}

TEST(MicronLayout, Scans) {
    EXPECT_EQ(skip_blanks(" \t x y"), "x y");
    // A word ends at the first blank, which is left in rest. take_blank_run takes spaces and tabs
    // but stops at a carriage return.
    Text_Split word = take_word("ab\tcd");
    EXPECT_EQ(word.head, "ab");
    EXPECT_EQ(word.rest, "\tcd");
    EXPECT_EQ(take_word("abc").rest, "");
    // A run of wide characters is a word of its own.
    EXPECT_EQ(take_word("\xe4\xbd\xa0\xe5\xa5\xbd"
                        "ab")
                  .head,
              "\xe4\xbd\xa0\xe5\xa5\xbd");
    Text_Split run = take_blank_run(" \t\r");
    EXPECT_EQ(run.head, " \t");
    EXPECT_EQ(run.rest, "\r");
}

TEST(MicronWidth, RuneWidths) {
    struct Case {
        char32_t rune;
        int want;
    };
    // Controls, combining marks and format characters such as zero-width space, word joiner, BOM
    // and the line and paragraph separators are 0 wide. East Asian wide and fullwidth ranges and
    // emoji are 2 wide. Other runes, including U+FFFD, are 1 wide.
    for (const Case& c : std::initializer_list<Case>{
             {'a', 1},     {0x09, 0},     {0x7F, 0},    {0x85, 0},    {0xE9, 1},    {0x0301, 0},
             {0x1100, 2},  {0x115F, 2},   {0x1160, 0},  {0x200B, 0},  {0x2060, 0},  {0xFEFF, 0},
             {0x2E80, 2},  {0x303E, 2},   {0x303F, 1},  {0x4E00, 2},  {0xAC00, 2},  {0xD7A3, 2},
             {0xFF01, 2},  {0xFFFD, 1},   {0x1F300, 2}, {0x1F600, 2}, {0x1FAF8, 2}, {0x20000, 2},
             {0x3FFFD, 2}, {0x10FFFE, 1}, {0x2028, 0},  {0x2029, 0},  {0x061C, 0},
         })
        EXPECT_EQ(micron_rune_width(c.rune), c.want) << std::hex << static_cast<uint32_t>(c.rune);

    // Widths add up rune by rune: a (1) + wide rune (2) + zero-width space (0) + an invalid byte
    // counted as 1 = 4.
    EXPECT_EQ(micron_text_width("a\xe4\xbd\xa0\xe2\x80\x8b\xff"), 4);
}

// Truncation keeps whole runes that fit, so width 3 keeps one wide rune, and zero-width runes
// after the last fitting rune stay. fitting_prefix_len counts bytes; with a positive width it
// always takes the first rune, even when that rune is too wide.
TEST(MicronWidth, TruncateAndFittingPrefix) {
    const std::string two_wide = "\xe4\xbd\xa0\xe5\xa5\xbd";
    EXPECT_EQ(micron_truncate_to_width("abc", 0), "");
    EXPECT_EQ(micron_truncate_to_width(two_wide, 3), "\xe4\xbd\xa0");
    EXPECT_EQ(micron_truncate_to_width("ab\xe2\x80\x8b"
                                       "c",
                                       2),
              "ab\xe2\x80\x8b");
    EXPECT_EQ(micron_truncate_to_width("abc", 5), "abc");

    EXPECT_EQ(fitting_prefix_len(two_wide, 1), 3u);
    EXPECT_EQ(fitting_prefix_len("abc", 2), 2u);
    EXPECT_EQ(fitting_prefix_len("abc", 0), 0u);
    EXPECT_EQ(fitting_prefix_len("", 3), 0u);
    EXPECT_EQ(fitting_prefix_len("a" + two_wide, 2), 1u);
}
