/*
 * Checks that parse_page and parse_line_into turn Micron page text into Doc lines, compared
 * through describe_line strings. Each string gives the alignment letter, the depth, an H on
 * headings, each span's kind and text, and its (fg,bg) colours with a flag such as the B that "`!"
 * sets. The cases cover line kinds, page directives and link counts. They also cover the line and
 * byte limits, which must hold for huge adversarial pages and cut only between UTF-8 characters.
 */
#include <gtest/gtest.h>

#include "describe.h"
#include "micron/parse.h"

namespace {

using Lines = std::vector<std::string>;

Lines parsed(const std::string& page) {
    return describe_doc(parse_page(page));
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// 32 copies of the three-byte character that a plain "-" divider line repeats.
const std::string HR = repeat("\xe2\x94\x80", 32);

} // namespace

// A lone "-" line yields a Divider span, while "-" plus a character repeats that character 64
// times as text, and an invalid byte as 64 U+FFFD. Lines of only '>' or '<' change depth and emit
// nothing. Headings trim their text, take their own colours at levels 1 to 3, and hand back the
// earlier colours after the line. An empty page and the line after a final LF come out with empty
// colours "(,)".
TEST(MicronParse, LineKinds) {
    struct Case {
        const char* name;
        std::string page;
        Lines want;
    };
    // Inside a "`=" literal block, comments, headings and escaped toggles stay text until the
    // closing "`=". A "`t" table holds its rows as plain text and emits them at the close or at
    // page end; an escaped line inside it comes out before them. Of the four partial lines only
    // the last yields a Partial span. A "#!" directive counts only before any text, a 4-character
    // colour is ignored and the last one wins, and an indented one is shown yet still applied.
    for (const Case& c : std::vector<Case>{
             {"empty page", "", {R"(L0 Text""(,))"}},
             {"final LF", "abc\n", {R"(L0 Text"abc"(ddd,default))", R"(L0 Text""(,))"}},
             {"depth marker", ">\nx", {R"(L1 Text"x"(ddd,default))"}},
             {"depth reset", ">\n<\nx", {R"(L0 Text"x"(ddd,default))"}},
             {"reset then heading", "<>Title", {R"(L1H Text"Title"(222,bbb))"}},
             {"heading level 2",
              ">>  Section  \nnext",
              {R"(L2H Text"Section"(111,999))", R"(L2 Text"next"(ddd,default))"}},
             {"heading level 3 and 4",
              ">>>a\n>>>>b",
              {R"(L3H Text"a"(000,777))", R"(L4H Text"b"(ddd,default))"}},
             {"heading restores colours",
              "`Ff00\n>Head\nafter",
              {R"(L0 Text""(f00,default))", R"(L1H Text"Head"(222,bbb))",
               R"(L1 Text"after"(f00,default))"}},
             {"heading codes end with it",
              ">`!Bold\nafter",
              {R"(L1H Text"Bold"(222,bbb,B))", R"(L1 Text"after"(ddd,default))"}},
             {"heading alignment stays",
              ">`cMid\nnext",
              {R"(L1H Text"Mid"(222,bbb))", R"(C1 Text"next"(ddd,default))"}},
             {"empty headings show nothing", ">>   \n>`!\nx", {R"(L1 Text"x"(ddd,default))"}},
             {"divider", "-", {"L0 Divider\"" + HR + "\"(ddd,default)"}},
             {"character divider", "-=x", {"L0 Text\"" + repeat("=", 64) + "\"(ddd,default)"}},
             {"CR divider is empty", "-\r", {R"(L0 Text""(ddd,default))"}},
             {"invalid divider byte",
              "-\xff",
              {"L0 Text\"" + repeat("\xef\xbf\xbd", 64) + "\"(ddd,default)"}},
             {"literal mode",
              " `= \r\n# note\n>Title\n\\`=\n`=\n# gone",
              {R"(L0 Text"# note"(ddd,default))", R"(L0 Text">Title"(ddd,default))",
               R"(L0 Text"`="(ddd,default))"}},
             {"literal toggle after a reset", "<`=\n`!x", {R"(L0 Text"`!x"(ddd,default))"}},
             {"table rows come out plain at the close",
              "`t\n`!a|b\n\\esc\n`t\nafter",
              {R"(L0 Text"esc"(ddd,default))", R"(L0 Text"`!a|b"(ddd,default))",
               R"(L0 Text"after"(ddd,default))"}},
             {"table rows are left aligned",
              "`cx\n`t\nrow\n`t",
              {R"(C0 Text"x"(ddd,default))", R"(L0 Text"row"(ddd,default))"}},
             {"table open at the end", "`t\nrow1", {R"(L0 Text"row1"(ddd,default))"}},
             {"escape",
              "\\# not comment\n\\`!x",
              {R"(L0 Text"# not comment"(ddd,default))", R"(L0 Text"`!x"(ddd,default))"}},
             {"field line behind >",
              ">`<f`v> end",
              {R"(L0 Field"[f=v]"(ddd,default)#f Text" end"(ddd,default))"}},
             {"resets in a row", ">\n<<<<x", {R"(L0 Text"x"(ddd,default))"}},
             {"alignment code anywhere aligns the line",
              "text`r",
              {R"(R0 Text"text"(ddd,default))"}},
             {"a line of codes only", "`!", {R"(L0 Text""(ddd,default,B))"}},
             {"empty lines keep a coloured background",
              "`B00f\n\n``\n",
              {R"(L0 Text""(ddd,00f))", R"(L0 Text""(ddd,00f))", R"(L0 Text""(ddd,default))",
               R"(L0 Text""(,))"}},
             {"partials",
              "`{}\n`{a`b`c`d}\n`{:/page/p.mu\n`{ :/page/p.mu `10}tail",
              {R"(L0 Partial"[partial :/page/p.mu]"(ddd,default)->nomadnetwork://:/page/p.mu)"}},
             {"directive ignored when 4 bytes", "#!fg=abcd\nx", {R"(L0 Text"x"(ddd,default))"}},
             {"last directive wins", "#!fg=f00\n#!fg=0f0\nx", {R"(L0 Text"x"(0f0,default))"}},
             {"directive after text", "x\n#!fg=f00", {R"(L0 Text"x"(ddd,default))"}},
             {"directive taken unchecked", "#!bg=zzz\nx", {R"(L0 Text"x"(ddd,zzz))"}},
             {"indented directive also shown",
              "  #!fg=f00\nx",
              {R"(L0 Text"  #!fg=f00"(f00,default))", R"(L0 Text"x"(f00,default))"}},
             {"page background empty line",
              "#!bg=123\n\nx",
              {R"(L0 Text""(,))", R"(L0 Text"x"(ddd,123))"}},
         })
        EXPECT_EQ(parsed(c.page), c.want) << c.name;
}

// Four links, two inline, one partial and one inside a heading, counted both while parsing and by
// doc_link_count; without a "#!fg" directive doc.fg stays empty.
TEST(MicronParse, PageColoursAndLinkCount) {
    Doc doc = parse_page("#!fg=0f0\n#!bg=000000\n`[a`:/p] `[b`:/q]\n`{:/page/x.mu}\n>`[h`:/h]");
    EXPECT_EQ(doc.fg, "0f0");
    EXPECT_EQ(doc.bg, "000000");
    EXPECT_EQ(doc.link_count, 4);
    EXPECT_EQ(doc_link_count(doc), 4);
    EXPECT_TRUE(parse_page("x").fg.empty());
}

TEST(MicronParse, LongPagesAreCut) {
    Doc doc = parse_page(repeat("x\n", 2000));
    // The 2000 text lines fill the limit, so a notice in colour 888 takes the place of the
    // trailing empty line.
    ASSERT_EQ(doc.lines.size(), 2001u);
    EXPECT_EQ(describe_line(doc.lines.back()), R"(L0 Text"[truncated: page too long]"(888,))");

    Doc comments = parse_page(repeat("x\n", 1500) + repeat("# c\n", 1000));
    // Comment lines emit nothing and do not use up the limit, so all 1500 lines and the trailing
    // empty one remain.
    EXPECT_EQ(comments.lines.size(), 1501u);
    EXPECT_EQ(describe_line(comments.lines.back()), R"(L0 Text""(,))");

    // Table rows are not counted, so the doc may exceed the line count.
    Doc table = parse_limited("`t\n" + repeat("r\n", 10) + "`t\nx", 3, 512);
    EXPECT_EQ(table.lines.size(), 11u);

    // parse_limited takes a line count and a byte limit; at 8 bytes both the plain and the literal
    // line are cut, and the "`=" toggle itself emits no line.
    Doc cut = parse_limited(std::string(20, 'a') + "\n`=\n" + std::string(20, 'b'), 10, 8);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_EQ(cut.lines[0].spans[0].text, "aaaaaaaa");
    EXPECT_EQ(cut.lines[1].spans[0].text, "bbbbbbbb");
}

// A line over the byte limit ends before the character the limit would split,
// whatever kind of line it is, so no U+FFFD shows where the page had none.
TEST(MicronParse, LongLinesAreCutBetweenCharacters) {
    const std::string han = "\xe4\xb8\xad", smile = "\xf0\x9f\x98\x80";
    struct Case {
        std::string text; // to the end of the line
        std::string want;
    };
    // These assume a 512-byte limit: 510 'a' plus a three-byte character would need 513, so the
    // line ends at 510, while 509 plus one fits exactly and only the 'z' is cut.
    const Case texts[] = {
        {std::string(510, 'a') + han + "z", std::string(510, 'a')},
        {std::string(509, 'a') + smile, std::string(509, 'a')},
        {std::string(511, 'a') + "\xc3\xa9", std::string(511, 'a')},
        {std::string(509, 'a') + han + "z", std::string(509, 'a') + han}, // fits exactly
        // Bytes that start no character are cut where the limit falls.
        {std::string(511, 'a') + "\x80\x80", std::string(511, 'a') + "\x80"},
        {std::string(510, 'a') + "\xe4\xb8z", std::string(510, 'a') + "\xe4\xb8"},
    };
    const struct {
        const char* kind;
        std::string before, after;
    } kinds[] = {
        {"plain", "", ""},           {"inline", "`!", ""},      {"heading", ">", ""},
        {"literal", "`=\n", "\n`="}, {"table", "`t\n", "\n`t"},
    };
    // Each text is wrapped in every line kind, and the first line's spans are joined so that
    // styling splits do not affect the comparison.
    for (const auto& k : kinds) {
        for (const Case& c : texts) {
            const Doc doc = parse_page(k.before + c.text + k.after);
            ASSERT_FALSE(doc.lines.empty()) << k.kind;
            std::string shown;
            for (const Span& span : doc.lines[0].spans) shown += span.text;
            EXPECT_EQ(shown, c.want) << k.kind << " " << c.text.size();
        }
    }
}

// Pages built to hit the parser where it could recurse or rescan: they must
// come out right without growing the stack (the sanitizer build has a small one).
TEST(MicronParse, AdversarialPages) {
    const std::size_t size = 256 * 1024;
    // Only resets give no lines at all, not even the trailing empty one; 256 KiB of '>' sets the
    // depth to the full count, and "<>" pairs still leave the field after them as the first span.
    EXPECT_TRUE(parse_page(std::string(size, '<')).lines.empty());

    Doc headings = parse_page(std::string(size, '>') + "\nx");
    ASSERT_EQ(headings.lines.size(), 1u);
    EXPECT_EQ(headings.lines[0].depth, static_cast<int64_t>(size));

    Doc resets = parse_page(repeat("<>", size / 2) + "`<f`v>");
    ASSERT_EQ(resets.lines.size(), 1u);
    EXPECT_EQ(resets.lines[0].spans[0].kind, Span_Kind::Field);

    Doc codes = parse_page(repeat("`!`*`_", size / 6) + "x");
    ASSERT_EQ(codes.lines.size(), 1u);

    // Unclosed "`[" links leave only an empty text span in the default colours.
    Doc brackets = parse_page(repeat("`[", size / 2));
    ASSERT_EQ(brackets.lines.size(), 1u);
    EXPECT_EQ(describe_line(brackets.lines[0]), R"(L0 Text""(ddd,default))");

    // Neither "`<" before spaces nor repeated "`<a" closes a field, and the page keeps exactly its
    // two lines.
    Doc fields = parse_page(repeat("`<", size / 2) + std::string(1000, ' ') + "\n" +
                            repeat("`<a", size / 3));
    EXPECT_EQ(fields.lines.size(), 2u);
}

// The colours a line sets outlive the line's own bytes.
TEST(MicronParse, StateColoursOutliveTheirLine) {
    Doc doc;
    Parse_State state;
    state.fg = state.default_fg = "ddd";
    state.bg = state.default_bg = "default";
    {
        std::string line = "`FT102030`Bf00x";
        parse_line_into(doc, line, state, PAGE_MAX_LINE_BYTES);
        // Overwriting the first line's buffer before the next call checks that the colours set by
        // "`FT102030" and "`Bf00" are held by the state itself.
        line.assign(line.size(), 'z');
    }
    parse_line_into(doc, "y", state, PAGE_MAX_LINE_BYTES);
    EXPECT_EQ(describe_line(doc.lines.back()), R"(L0 Text"y"(102030,f00))");
}
