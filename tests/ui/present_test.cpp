// Frame output: what a full repaint and a diffed frame write, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "ui/loop.h"
#include "ui/present.h"
#include "ui/term_output.h"
#include "ui/utf8.h"
#include "ui_test_env.h"

namespace {

const Term_Caps unicode_caps{Color_Level::Truecolor, false, true, true, true};
const Rgb FG{216, 208, 192}, BG{12, 18, 24}, RED{255, 0, 0};

// Builds the expected attribute sequence with write_sgr itself, so the expectations check
// placement and order without spelling out colour escapes.
std::string sgr(Rgb fg, Rgb bg, Cell_Attr attr = 0) {
    std::string out;
    write_sgr(out, fg, bg, attr);
    return out;
}

std::string utf8(uint32_t rune) {
    std::string out;
    utf8_append(out, rune);
    return out;
}

struct Present : ::testing::Test {
    Output_Capture capture;
    std::unique_ptr<Test_Terminal> terminal;

    // Every cell of the new back buffer is cleared first, so the cells a test does not put print
    // as spaces.
    void open(int width, int height, Term_Caps caps = unicode_caps) {
        terminal = std::make_unique<Test_Terminal>(width, height, caps);
        buffer_clear(back(), BG, FG);
    }
    Terminal& term() { return terminal->term; }
    Cell_Buffer& back() { return terminal->term.back; }
    void put(int64_t x, int64_t y, uint32_t rune, Rgb fg = FG, Cell_Attr attr = 0) {
        buffer_set(back(), x, y, rune, fg, BG, attr);
    }
    // Bypasses the clean-up of buffer_set, as a careless painter might.
    void put_raw(int64_t x, int64_t y, uint32_t rune) {
        buffer_cell(back(), x, y)->rune = rune;
    }
    // Returns only what this frame wrote, taken from the capture.
    std::string present() {
        term_present(term(), back());
        return capture.take();
    }
};

// A first frame has nothing to diff against: it starts at home, moves rows with "\r\n", and
// changes attributes only where a cell differs from the cell before it, as with the red bold F.
TEST_F(Present, FirstFrameWritesEveryCellFromHome) {
    open(4, 2);
    const char* text = "abcdefgh";
    for (int i = 0; i < 8; i++) put(i % 4, i / 4, static_cast<unsigned char>(text[i]));
    put(1, 1, 'F', RED, ATTR_BOLD);
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "abcd\r\ne" + sgr(RED, BG, ATTR_BOLD) + "F" +
                             sgr(FG, BG) + "gh\033[0m");
    EXPECT_TRUE(term().has_previous);
    // Nothing changed, so the second frame writes only the closing reset.
    EXPECT_EQ(present(), "\033[0m");
}

TEST_F(Present, ChangedCellsArePositionedOncePerRun) {
    open(20, 8);
    present();
    put(10, 5, 'X');
    // Positions are one-based row;col, so cell (10,5) is addressed as 6;11.
    EXPECT_EQ(present(), "\033[6;11H" + sgr(FG, BG) + "X\033[0m");
    put(10, 5, 'Y');
    put(11, 5, 'Z');
    // Adjacent changed cells share one positioning: Y, then Z with no move.
    EXPECT_EQ(present(), "\033[6;11H" + sgr(FG, BG) + "YZ\033[0m");
    put(0, 0, 'a', RED);
    put(1, 0, 'b');
    put(19, 7, 'c');
    // b follows a with only an attribute change. c at (19,7) is not adjacent, so it gets its own
    // move to 8;20.
    EXPECT_EQ(present(), "\033[1;1H" + sgr(RED, BG) + "a" + sgr(FG, BG) + "b\033[8;20H" +
                             sgr(FG, BG) + "c\033[0m");
}

TEST_F(Present, RunThatWrapsNeedsNoPositioning) {
    open(4, 3);
    present();
    put(3, 0, 'x');
    put(0, 1, 'y');
    // In a 4-wide screen, x at the last column of row 0 leaves the cursor where y at the start of
    // row 1 goes, so no move is written.
    EXPECT_EQ(present(), "\033[1;4H" + sgr(FG, BG) + "xy\033[0m");
}

TEST_F(Present, WideGlyphPrintsOnceAndTheCursorFollowsIt) {
    open(5, 1);
    put(0, 0, 'a');
    put(1, 0, 0x4E2D);
    put(2, 0, WIDE_CONTINUATION);
    put(3, 0, 'b');
    // The continuation cell writes nothing because the wide glyph covers both columns. Column 4
    // was never set, so it prints as the cleared space.
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "a" + utf8(0x4E2D) + "b \033[0m");
    put(1, 0, 0x6587);
    put(3, 0, 'c');
    // Changed cells 1 and 3 form one run, since the new wide glyph moves the cursor two columns
    // and lands it on c.
    EXPECT_EQ(present(), "\033[1;2H" + sgr(FG, BG) + utf8(0x6587) + "c\033[0m");
}

TEST_F(Present, OrphanHalvesShowAsSpaces) {
    open(6, 1);
    put(0, 0, WIDE_CONTINUATION); // no wide glyph on its left
    put(1, 0, 0x4E2D);            // its continuation overwritten
    put(2, 0, 'z');
    put(5, 0, 0x4E2D);            // in the last column
    // A continuation with no wide glyph on its left, a wide glyph whose continuation was
    // overwritten, and a wide glyph in the last column all print as spaces, so columns stay
    // aligned.
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "  z   \033[0m");

    // Breaking a pair that is on screen rewrites the wide half as well.
    put(2, 0, 0x4E2D);
    put(3, 0, WIDE_CONTINUATION);
    present();
    put(3, 0, 'x');
    // Only column 3 changed, but the output starts at column 3 of the screen (cell 2): the
    // now-orphaned wide half becomes a space before x.
    EXPECT_EQ(present(), "\033[1;3H" + sgr(FG, BG) + " x\033[0m");
}

TEST_F(Present, AsciiModeKeepsWideCellsInTheirColumns) {
    open(5, 1, {Color_Level::Ansi16, true, true, true, true});
    put(0, 0, 0x250C);
    put(1, 0, 0x4E2D);
    put(2, 0, WIDE_CONTINUATION);
    put(3, 0, 0x00E9);
    put(4, 0, 0x2502);
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "+? ?|\033[0m");
}

TEST_F(Present, CellsThatWouldTakeNoColumnShowAsSpaces) {
    open(6, 1);
    put_raw(0, 0, '\t');
    put_raw(1, 0, 0x9B);
    put_raw(2, 0, 0x200B);
    // Bidi controls, stored by hand, are never sent either.
    put(3, 0, 0x202E);
    put(4, 0, 0x2067);
    put_raw(5, 0, 'q');
    // put_raw skips buffer_set, so these code points reach the presenter as they are. Every cell
    // that would take no column is sent as a space.
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "     q\033[0m");
}

TEST_F(Present, MarksFollowTheirCharacterWithoutMovingTheCursor) {
    open(4, 2);
    put(0, 0, 'e');
    buffer_add_mark(back(), 0, 0, 0x301);
    put(1, 0, 0x4E2D);
    put(2, 0, WIDE_CONTINUATION);
    buffer_add_mark(back(), 1, 0, 0x302);
    buffer_add_mark(back(), 1, 0, 0x303);
    put(3, 0, 'x');
    // Marks are written straight after their base glyph, with the wide glyph's marks after it. Row
    // 1 was never set, so it is four spaces after "\r\n".
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "e\xCC\x81" + utf8(0x4E2D) +
                             "\xCC\x82\xCC\x83x\r\n    \033[0m");
    // One changed cell that carries a mark: the character and its mark, and
    // the cell after it needs no positioning.
    put(1, 1, 'a');
    buffer_add_mark(back(), 1, 1, 0x308);
    put(2, 1, 'b');
    EXPECT_EQ(present(), "\033[2;2H" + sgr(FG, BG) + "a\xCC\x88" + "b\033[0m");
    // A mark alone that changed rewrites its cell.
    put(1, 1, 'a');
    buffer_add_mark(back(), 1, 1, 0x301);
    // The rune stays a, but the new mark differs from the frame on screen, so the cell is
    // rewritten with its mark.
    EXPECT_EQ(present(), "\033[2;2H" + sgr(FG, BG) + "a\xCC\x81\033[0m");
}

TEST_F(Present, MarksAreNotSentWithStandInGlyphs) {
    open(4, 1, {Color_Level::Ansi16, true, true, true, true});
    put(0, 0, 'e');
    buffer_add_mark(back(), 0, 0, 0x301);
    put(1, 0, 0x00E9);
    buffer_add_mark(back(), 1, 0, 0x301);
    // Only marks are kept; anything else given as one is ignored.
    buffer_add_mark(back(), 2, 0, 'z');
    buffer_add_mark(back(), 3, 0, 0x202E);
    // In this mode no mark is sent at all, not even the one on a plain e.
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "e?  \033[0m");
    // buffer_add_mark rejects code points that are not marks, so the cells keep an empty first
    // slot.
    EXPECT_EQ(buffer_cell(back(), 2, 0)->marks[0], 0u);
    EXPECT_EQ(buffer_cell(back(), 3, 0)->marks[0], 0u);
}

TEST_F(Present, LevelNoneSendsOnlyBoldAndReverse) {
    open(2, 1, {Color_Level::None, true, false, false, false});
    put(0, 0, 'a', RED, ATTR_BOLD | ATTR_UNDERLINE);
    put(1, 0, 'b', FG, ATTR_REVERSE);
    // With level None, colour and underline are dropped. Each cell resets and then sets only bold
    // or reverse.
    EXPECT_EQ(present(), "\033[H\033[0m\033[1ma\033[0m\033[7mb\033[0m");
}

TEST_F(Present, SizeChangeBeforePresentRepaintsWhatWasDrawn) {
    open(4, 2);
    const char* text = "abcdefgh";
    for (int i = 0; i < 8; i++) put(i % 4, i / 4, static_cast<unsigned char>(text[i]));
    present();
    for (int i = 0; i < 8; i++) put(i % 4, i / 4, static_cast<unsigned char>(text[i] - 32));
    setenv("COLUMNS", "3", 1);
    setenv("LINES", "3", 1);
    // The size is read at present time: the new 3x3 buffer keeps the top-left of what was drawn,
    // its new row is blank, and the frame is repainted from home.
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "ABC\r\nEFG\r\n   \033[0m");
    EXPECT_EQ(back().width, 3);
    EXPECT_EQ(back().height, 3);
    EXPECT_TRUE(term().clear_request);
}

TEST_F(Present, FailedWriteIsNotRememberedAsTheLastFrame) {
    open(3, 1);
    present();
    put(1, 0, 'x');
    // Swapping in -1 makes the frame's write fail. The frame must then not count as on screen, so
    // the next present repaints in full.
    int good = output_fd.exchange(-1);
    term_present(term(), back());
    output_fd = good;
    EXPECT_FALSE(term().has_previous);
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + " x \033[0m");
}

TEST_F(Present, ClearRequestRepaintsInFull) {
    open(3, 1);
    present();
    term_request_clear(term());
    EXPECT_TRUE(term().clear_request);
    // The clear request alone is asserted above; dropping the previous frame is what makes the
    // next present start from home.
    term_drop_previous(term());
    EXPECT_EQ(present(), "\033[H" + sgr(FG, BG) + "   \033[0m");
}

// A terminal that takes its bytes slowly gets all of them, in order.
TEST(OutputWrite, LargeFrameThroughAFullDescriptorArrivesWhole) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // A small pipe buffer, together with O_NONBLOCK on the write end, makes output_write meet a
    // full pipe many times during the 1 MiB frame.
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string frame(1 << 20, '\0');
    for (std::size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<char>('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        char buf[3000];
        int fl = fcntl(fds[0], F_GETFL);
        // The reader's end is switched to blocking, so it waits for data instead of stopping on an
        // empty pipe.
        fcntl(fds[0], F_SETFL, fl & ~O_NONBLOCK);
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    int previous = output_fd.exchange(fds[1]);
    bool ok = output_write(frame);
    output_fd = previous;
    // Closing the write end lets the reader's read return 0 and end its loop; joining before this
    // would wait forever.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), frame.size());
    EXPECT_TRUE(got == frame);
}

TEST(OutputWrite, ClosedDescriptorFails) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // Writing to a pipe with no reader raises SIGPIPE, which would end the test process, so it is
    // ignored here and the write fails instead.
    signal(SIGPIPE, SIG_IGN);
    int previous = output_fd.exchange(fds[1]);
    EXPECT_FALSE(output_write("x"));
    // An empty write has nothing to send and reports success even on the broken pipe.
    EXPECT_TRUE(output_write(""));
    output_fd = previous;
    close(fds[1]);
}

} // namespace
