/*
 * Tests the small text helpers and the document bookkeeping: control removal, trimming and cutting
 * at a byte, copying styles, counting links and releasing documents.
 */
#include <gtest/gtest.h>

#include "micron/text.h"
#include "micron/types.h"

TEST(MicronText, SanitizeDropsControlsAndKeepsCleanTextByteForByte) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Text without control characters comes back byte for byte, even with invalid bytes. Any
    // control forces a rewrite in which invalid bytes become U+FFFD. A tab turns into a space, and
    // other controls (ESC, DEL, NUL, newline, U+0085) are removed.
    for (const Case& c : std::initializer_list<Case>{
             {"plain text", "plain text"},
             {"a\tb\x1b[31mc", "a b[31mc"},
             {"del\x7f!", "del!"},
             {"c1 \xc2\x85 end", "c1  end"},
             // Without a control, invalid bytes stay as they are...
             {"bad \xff byte", "bad \xff byte"},
             // ...with one, the text is written anew and they become U+FFFD.
             {"bad \xff\x01", "bad \xef\xbf\xbd"},
             {"caf\xc3\xa9\n", "caf\xc3\xa9"},
             {std::string("nul\0in", 6), "nulin"},
         })
        EXPECT_EQ(sanitize_text_runes(c.in), c.want) << c.in;
}

TEST(MicronText, TrimCutAndStrip) {
    // Spaces, tabs and carriage returns are trimmed from both ends, but newlines are not.
    EXPECT_EQ(trim_blanks(" \t\rword \r\t"), "word");
    EXPECT_EQ(trim_blanks("\n x\n"), "\n x\n");

    Byte_Cut cut;
    // Cutting splits at the first occurrence; when there is none, it returns false and leaves the
    // whole text in before.
    EXPECT_FALSE(cut_at_byte("no byte", '|', cut));
    EXPECT_EQ(cut.before, "no byte");
    EXPECT_EQ(cut.after, "");
    EXPECT_TRUE(cut_at_byte("a|b|c", '|', cut));
    EXPECT_EQ(cut.before, "a");
    EXPECT_EQ(cut.after, "b|c");

    EXPECT_EQ(strip_byte("?12?", '?'), "12");
    EXPECT_EQ(strip_byte("12", '?'), "12");
}

TEST(MicronDoc, StylesCopyAndDocsRelease) {
    Style style{"f00", "", true, false, true};
    Style copy = clone_style(style);
    EXPECT_EQ(copy.fg, "f00");
    EXPECT_EQ(copy.bg, "");
    EXPECT_TRUE(copy.bold && copy.italic && !copy.underline);
    style_destroy(copy);
    EXPECT_EQ(copy.fg, "");

    // doc_destroy accepts null; on a document it clears the lines, the colours and the stored link
    // count.
    doc_destroy(nullptr);
    Doc doc;
    doc.fg = "abc";
    doc.link_count = 2;
    Doc_Line line;
    line.spans.push_back(Span{Span_Kind::Link, "a", "u", {}, {}, {}});
    line.spans.push_back(Span{Span_Kind::Partial, "p", "u", {}, {}, {}});
    line.spans.push_back(Span{Span_Kind::Field, "f", "", {}, {}, {}});
    doc.lines.push_back(line);
    // Link and Partial spans count as links and Field spans do not, which gives 2 for this line.
    EXPECT_EQ(doc_link_count(doc), 2);
    EXPECT_EQ(spans_link_count(doc.lines[0].spans), 2);
    doc_destroy(&doc);
    EXPECT_TRUE(doc.lines.empty());
    EXPECT_EQ(doc.fg, "");
    EXPECT_EQ(doc.link_count, 0);
}
