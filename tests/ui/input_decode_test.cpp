// The key and mouse decoder: byte sequences, as the terminal delivers them in
// one or several reads, and the events they give.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/input.h"

namespace {

// Hands out the reads one by one; an empty read is a time-out, and after the
// last one the input has ended.
struct Script {
    // Reads in the order they are handed out; a read longer than the buffer capacity is cut to fit
    // and its tail is lost.
    std::vector<std::string> reads;
    // Index of the next read to hand out; once it equals the count of reads, every later fill
    // reports the end.
    std::size_t next = 0;
    // Running total of bytes copied into the reader, used by decode_all to work out how many bytes
    // the decoder has actually consumed.
    std::size_t delivered = 0;
};

// Returns -1 once the reads run out, 0 for an empty read (a time-out), and otherwise the count
// copied, capped at capacity.
std::ptrdiff_t script_fill(void* user, uint8_t* buf, std::size_t capacity) {
    auto& s = *static_cast<Script*>(user);
    if (s.next == s.reads.size()) return -1;
    const std::string& r = s.reads[s.next++];
    std::size_t n = r.size() < capacity ? r.size() : capacity;
    for (std::size_t i = 0; i < n; i++) buf[i] = static_cast<uint8_t>(r[i]);
    s.delivered += n;
    return static_cast<std::ptrdiff_t>(n);
}

// What each call gave, in order: the event, or kind None for a call that
// consumed bytes without an event. Calls that read nothing are not listed.
std::vector<Input_Event> decode_all(std::vector<std::string> reads) {
    // The script must outlive the reader, which holds only a pointer to it as fill_user.
    Script script{std::move(reads)};
    Input_Reader reader;
    reader.fill = script_fill;
    reader.fill_user = &script;
    std::vector<Input_Event> out;
    // The guard caps the calls at 1000, so a decoder that never closes fails the case instead of
    // hanging the test.
    for (int guard = 0; guard < 1000; guard++) {
        // Bytes consumed so far: those delivered minus those still buffered and unread. For
        // example, 7 delivered with len 7 and pos 5 gives 5 consumed.
        std::size_t before = script.delivered - (reader.len - reader.pos);
        Input_Event ev;
        // A kind the decoder would not leave behind by chance, so the check below catches a false
        // return that left the event unreset.
        ev.kind = Event_Kind::Ctrl_X; // must be overwritten
        bool got = input_read_event(reader, ev);
        std::size_t after = script.delivered - (reader.len - reader.pos);
        if (!got) {
            // A call that yields no event must leave the event in its default state, which is what
            // the nothing entries in the cases table compare against.
            EXPECT_EQ(ev, Input_Event{});
        }
        // A call with no event is still recorded when it consumed bytes, so dropped or unknown
        // input appears as a None entry, while pure time-outs leave no trace.
        if (got || after != before) out.push_back(ev);
        // Stops only after the end of input has been seen and every buffered byte has been
        // decoded, so sequences still buffered at the end are still checked.
        if (reader.closed && reader.pos == reader.len) break;
    }
    return out;
}

Input_Event key(Event_Kind k) {
    Input_Event e;
    e.kind = k;
    return e;
}

Input_Event rune_of(int32_t r) {
    Input_Event e;
    e.kind = Event_Kind::Rune;
    e.rune = r;
    return e;
}

// The cast through unsigned char keeps bytes above 0x7f from becoming negative rune values.
Input_Event rune(char c) {
    Input_Event e;
    e.kind = Event_Kind::Rune;
    e.rune = static_cast<unsigned char>(c);
    return e;
}

Input_Event alt_key(Event_Kind kind) {
    Input_Event e;
    e.kind = kind;
    e.alt = true;
    return e;
}

// An alt-modified letter comes out as kind Escape, carrying the letter in rune with alt set, not
// as a Rune event.
Input_Event alt(char c) {
    Input_Event e;
    e.kind = Event_Kind::Escape;
    e.rune = static_cast<unsigned char>(c);
    e.alt = true;
    return e;
}

// The wheel defaults to 0; the cases give -1 for wheel up and 1 for wheel down, with x and y
// already zero-based.
Input_Event mouse(int64_t x, int64_t y, int64_t button, bool pressed, int64_t wheel = 0) {
    Input_Event e;
    e.kind = Event_Kind::Mouse;
    e.x = x;
    e.y = y;
    e.button = button;
    e.pressed = pressed;
    e.wheel = wheel;
    return e;
}

Input_Event paste(std::string text) {
    Input_Event e;
    e.kind = Event_Kind::Paste;
    e.text = std::move(text);
    return e;
}

// The default event, matching what decode_all records for a call that consumed bytes but gave no
// event.
const Input_Event nothing{};

// Used only in failure messages. Kind is printed as its integer value, and empty text and false
// flags are left out to keep each event short.
std::string describe(const std::vector<Input_Event>& events) {
    std::string s;
    for (const auto& e : events)
        s += "{" + std::to_string(static_cast<int>(e.kind)) + " r" + std::to_string(e.rune) +
             (e.alt ? " alt" : "") + " " + std::to_string(e.x) + "," + std::to_string(e.y) +
             " b" + std::to_string(e.button) + (e.pressed ? " down" : "") + " w" +
             std::to_string(e.wheel) + (e.text.empty() ? "" : " \"" + e.text + "\"") +
             (e.cut ? " cut" : "") + "} ";
    return s;
}

struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Input_Event> events;
};

// Each entry lists every call that read bytes. A nothing counts as one call, so the number of
// nothing entries is the number of calls the decoder spent on unknown or dropped input before the
// next real event.
const Case cases[] = {
    {"letter", {"a"}, {rune('a')}},
    {"printable range", {" ~"}, {rune(' '), rune('~')}},
    {"carriage return and line feed", {"\r\n"}, {key(Event_Kind::Enter), key(Event_Kind::Enter)}},
    {"delete and ctrl-h", {"\x7f\x08"}, {key(Event_Kind::Backspace), key(Event_Kind::Backspace)}},
    {"tab", {"\t"}, {key(Event_Kind::Tab)}},
    {"control keys",
     {"\x01\x03\x04\x06\x0c\x0e\x10\x11\x12\x13\x15\x18"},
     {key(Event_Kind::Ctrl_A), key(Event_Kind::Ctrl_C), key(Event_Kind::Ctrl_D),
      key(Event_Kind::Ctrl_F), key(Event_Kind::Ctrl_L), key(Event_Kind::Ctrl_N),
      key(Event_Kind::Ctrl_P), key(Event_Kind::Ctrl_Q), key(Event_Kind::Ctrl_R),
      key(Event_Kind::Ctrl_S), key(Event_Kind::Ctrl_U), key(Event_Kind::Ctrl_X)}},
    {"unbound control bytes", {std::string("\x00\x1c\x02", 3)}, {nothing, nothing, nothing}},
    {"typed utf-8 characters", {"\xc3\xa9\xd0\x96\xe4\xbd\xa0\xf0\x9f\x98\x80"},
     {rune_of(0xE9), rune_of(0x416), rune_of(0x4F60), rune_of(0x1F600)}},
    {"a character split across reads", {"\xe4", "\xbd", "\xa0"}, {rune_of(0x4F60)}},
    {"a character cut short by a time-out", {"\xe4\xbd", "", "a"}, {nothing, rune('a')}},
    {"a key right after a cut character", {"\xc3\x1b[A"}, {nothing, key(Event_Kind::Up)}},
    {"stray, overlong, surrogate and c1 bytes",
     {"\xa9\xc0\xaf\xed\xa0\x80\xc2\x85\xf5\xff"},
     {nothing, nothing, nothing, nothing, nothing, nothing, nothing}},
    {"lone escape before a time-out", {"\x1b", "", "a"}, {key(Event_Kind::Escape), rune('a')}},
    {"lone escape at the end", {"\x1b"}, {key(Event_Kind::Escape)}},
    {"alt letter", {"\x1bx"}, {alt('x')}},
    {"double escape, and escape pressed before a key",
     {"\x1b\x1b", "\x1b", "\x1b[5~"},
     {key(Event_Kind::Escape), key(Event_Kind::Escape), key(Event_Kind::Escape),
      key(Event_Kind::Page_Up)}},
    {"a control key pressed after escape",
     {"\x1b", "\x03\x1b", "\x11\x1b", "\r"},
     {key(Event_Kind::Escape), key(Event_Kind::Ctrl_C), key(Event_Kind::Escape),
      key(Event_Kind::Ctrl_Q), key(Event_Kind::Escape), key(Event_Kind::Enter)}},
    {"alt with a control key, sent in one write",
     {"\x1b\r\x1b\x03\x1b\x11"},
     {alt_key(Event_Kind::Enter), alt_key(Event_Kind::Ctrl_C), alt_key(Event_Kind::Ctrl_Q)}},
    {"alt with a cursor key, sent as escape and the key",
     {"\x1b\x1b[A\x1b\x1bOB"},
     {alt_key(Event_Kind::Up), alt_key(Event_Kind::Down)}},
    {"arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"},
     {key(Event_Kind::Up), key(Event_Kind::Down), key(Event_Kind::Right), key(Event_Kind::Left)}},
    {"home end back-tab", {"\x1b[H\x1b[F\x1b[Z"},
     {key(Event_Kind::Home), key(Event_Kind::End), key(Event_Kind::Back_Tab)}},
    {"function keys", {"\x1bOP\x1bOQ\x1bOR\x1bOS"},
     {key(Event_Kind::F1), key(Event_Kind::F2), key(Event_Kind::F3), key(Event_Kind::F4)}},
    {"escape O then an unknown final byte", {"\x1bOxz"}, {nothing, rune('z')}},
    {"escape O then a digit is alt-O", {"\x1bO5"}, {alt('O'), rune('5')}},
    {"escape O then nothing", {"\x1bO"}, {alt('O')}},
    {"escape O cursor keys", {"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF"},
     {key(Event_Kind::Up), key(Event_Kind::Down), key(Event_Kind::Right), key(Event_Kind::Left),
      key(Event_Kind::Home), key(Event_Kind::End)}},
    {"tilde keys", {"\x1b[1~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~"},
     {key(Event_Kind::Home), key(Event_Kind::Delete), key(Event_Kind::End),
      key(Event_Kind::Page_Up), key(Event_Kind::Page_Down), key(Event_Kind::Home),
      key(Event_Kind::End)}},
    {"csi cut short", {"\x1b[", "", "A"}, {key(Event_Kind::Escape), rune('A')}},
    {"tilde key cut short", {"\x1b[3", "", "~"}, {key(Event_Kind::Escape), rune('~')}},
    {"f5 cut short", {"\x1b[15", "", "~"}, {key(Event_Kind::Escape), rune('~')}},
    // Keys with modifiers act as the key alone.
    {"modified keys",
     {"\x1b[1;5A\x1b[1;2B\x1b[1;3C\x1b[1;5D\x1b[1;5H\x1b[1;6F\x1b[3;5~\x1b[5;5~\x1b[6;2~"
      "\x1b[1;5P\x1b[1;2S"},
     {key(Event_Kind::Up), key(Event_Kind::Down), key(Event_Kind::Right), key(Event_Kind::Left),
      key(Event_Kind::Home), key(Event_Kind::End), key(Event_Kind::Delete),
      key(Event_Kind::Page_Up), key(Event_Kind::Page_Down), key(Event_Kind::F1),
      key(Event_Kind::F4)}},
    {"rxvt arrows with ctrl and shift", {"\x1bOa\x1bOd\x1b[b\x1b[c"},
     {key(Event_Kind::Up), key(Event_Kind::Left), key(Event_Kind::Down), key(Event_Kind::Right)}},
    {"old function keys", {"\x1b[11~\x1b[14~"}, {key(Event_Kind::F1), key(Event_Kind::F4)}},
    // Complete sequences we do not know give no event, and none of their
    // bytes turn into typed characters.
    {"unknown sequences give nothing",
     {"\x1b[15~\x1b[24~\x1b[2~\x1b[E\x1b[?1;2c\x1b[I\x1b[O\x1b[1;5X\x1b[2A\x1b[[A"
      "\x1b[1:5A\x1bOjx"},
     {nothing, nothing, nothing, nothing, nothing, nothing, nothing, nothing, nothing, nothing,
      nothing, nothing, rune('x')}},
    {"overlong parameters give nothing", {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12A\x1b[A"},
     {nothing, key(Event_Kind::Up)}},
    {"unknown sequence split across reads", {"\x1b[2", "4;", "5~q"}, {nothing, rune('q')}},
    // A sequence cut by a byte that cannot be in it: an Escape, then that byte.
    {"new escape inside a sequence", {"\x1b[12\x1b[A"},
     {key(Event_Kind::Escape), key(Event_Kind::Up)}},
    {"control byte ends a digit sequence", {"\x1b[1\x11"},
     {key(Event_Kind::Escape), key(Event_Kind::Ctrl_Q)}},
    {"control byte right after the introducer", {"\x1b[\x11"},
     {key(Event_Kind::Escape), key(Event_Kind::Ctrl_Q)}},
    // Bracketed paste: text, never keys, with its line breaks as line feeds.
    {"paste", {"\x1b[200~ab\r\ncd\ref\ngh\x1b[201~z"}, {paste("ab\ncd\nef\ngh"), rune('z')}},
    {"keys inside a paste are text", {"\x1b[200~1\x03\x11\x1b[A\x1b\x1b[20x\t2\x7f\x1b[201~"},
     {paste("1[A[20x 2")}},
    {"paste keeps utf-8 and drops what is not text",
     {"\x1b[200~\xC3\xA9\xFF\xC2\x85\xE4\xB8\xAD\xC3\x1b[201~"},
     {paste("\xC3\xA9\xE4\xB8\xAD")}},
    {"paste and its end mark split across reads",
     {"\x1b[200~he", "llo\r", "\n\x1b[2", "01", "~q"}, {paste("hello\n"), rune('q')}},
    {"paste that pauses goes on after the time-out", {"\x1b[200~ab\x1b[", "", "x\x1b[201~"},
     {nothing, paste("ab[x")}},
    {"empty paste", {"\x1b[200~\x1b[201~"}, {paste("")}},
    // Its end mark never comes: the paste ends after a silence, and Ctrl+Q
    // is a key again.
    {"paste whose end mark never comes",
     {"\x1b[200~abc\x1b[20", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
      "", "", "", "\x11"},
     {nothing, paste("abc"), key(Event_Kind::Ctrl_Q)}},
    {"stray end mark", {"\x1b[201~z"}, {nothing, rune('z')}},
    {"paste cut by the end of input", {"\x1b[200~abc"}, {nothing}},
    // Mouse, SGR form.
    {"sgr press", {"\x1b[<0;10;5M"}, {mouse(9, 4, 0, true)}},
    {"sgr release", {"\x1b[<0;10;5m"}, {mouse(9, 4, 0, false)}},
    {"sgr right button", {"\x1b[<2;1;1M"}, {mouse(0, 0, 2, true)}},
    {"sgr wheel up", {"\x1b[<64;3;3M"}, {mouse(2, 2, 0, true, -1)}},
    {"sgr wheel down", {"\x1b[<65;3;3M"}, {mouse(2, 2, 1, true, 1)}},
    {"sgr drag", {"\x1b[<32;7;8M"}, {mouse(6, 7, 0, true)}},
    {"sgr ctrl click", {"\x1b[<16;4;2M"}, {mouse(3, 1, 0, true)}},
    {"sgr shift alt middle", {"\x1b[<13;4;2M"}, {mouse(3, 1, 1, true)}},
    {"sgr ctrl wheel down", {"\x1b[<81;4;2M"}, {mouse(3, 1, 1, true, 1)}},
    {"sgr shift wheel up", {"\x1b[<68;4;2M"}, {mouse(3, 1, 0, true, -1)}},
    {"sgr wheel left and right give nothing", {"\x1b[<66;1;1M\x1b[<67;1;1Mz"},
     {nothing, nothing, rune('z')}},
    {"sgr extra buttons give nothing", {"\x1b[<128;1;1M\x1b[<129;1;1Mz"},
     {nothing, nothing, rune('z')}},
    {"sgr split across reads", {"\x1b[<0;1", "0;5", "M"}, {mouse(9, 4, 0, true)}},
    {"sgr cut by a time-out", {"\x1b[<0;1", "", "0;5M"},
     {nothing, rune('0'), rune(';'), rune('5'), rune('M')}},
    {"sgr bad separator", {"\x1b[<0:1;1M"}, {nothing, rune('1'), rune(';'), rune('1'), rune('M')}},
    {"sgr huge numbers saturate", {"\x1b[<0;99999999999999999999999;2147483648M"},
     {mouse(2147483646, 2147483646, 0, true)}},
    {"sgr huge button code gives nothing", {"\x1b[<99999999999999999999;1;1Mz"},
     {nothing, rune('z')}},
    // Mouse, X10 form.
    {"x10 press", {"\x1b[M\x20\x21\x21"}, {mouse(0, 0, 0, true)}},
    {"x10 position", {"\x1b[M\x22\x2a\x30"}, {mouse(9, 15, 2, true)}},
    {"x10 wheel", {"\x1b[M\x60\x21\x21\x1b[M\x61\x21\x21"},
     {mouse(0, 0, 0, true, -1), mouse(0, 0, 1, true, 1)}},
    {"x10 ctrl click", {"\x1b[M\x30\x21\x21"}, {mouse(0, 0, 0, true)}},
    {"x10 extra button gives nothing", {"\x1b[M\xa0\x21\x21z"}, {nothing, rune('z')}},
    {"x10 cut short", {"\x1b[M\x20\x21"}, {nothing}},
};

TEST(InputDecode, ByteSequencesGiveTheirEvents) {
    for (const Case& c : cases) {
        std::vector<Input_Event> got = decode_all(c.reads);
        // EXPECT rather than ASSERT, so one failing case does not hide the results of the cases
        // after it.
        EXPECT_EQ(got, c.events) << c.name << "\n got: " << describe(got)
                                 << "\nwant: " << describe(c.events);
    }
}

// Past the cap a paste's end is dropped and the event says so; a paste of the
// cap exactly is whole, and the next paste starts afresh.
TEST(InputDecode, PasteOverTheCapIsMarkedCut) {
    // An extra of 0 checks a paste exactly at the cap, which must come through whole; an extra of
    // 5 checks one just over it, which must be cut.
    for (std::size_t extra : {std::size_t{0}, std::size_t{5}}) {
        // The long paste is followed by a short paste and a plain z, so the test also checks that
        // the cut state does not carry over into the next paste.
        const std::string bytes = "\x1b[200~" + std::string(PASTE_BYTES_MAX + extra, 'a') +
                                  "\x1b[201~\x1b[200~b\x1b[201~z";
        std::vector<std::string> reads;
        // The stream is fed in 4096-byte reads, so the long paste spans many fills.
        for (std::size_t at = 0; at < bytes.size(); at += 4096)
            reads.push_back(bytes.substr(at, 4096));
        const std::vector<Input_Event> got = decode_all(std::move(reads));
        // Three events only: the capped paste, the short paste and z. Dropped overflow bytes must
        // not surface as events of their own.
        ASSERT_EQ(got.size(), 3u) << extra;
        EXPECT_EQ(got[0].kind, Event_Kind::Paste);
        EXPECT_EQ(got[0].text.size(), PASTE_BYTES_MAX);
        // The cut flag is set only when bytes were actually dropped, so a paste of exactly the cap
        // is not marked.
        EXPECT_EQ(got[0].cut, extra > 0);
        EXPECT_EQ(got[1], paste("b"));
        EXPECT_EQ(got[2], rune('z'));
    }
}

TEST(InputDecode, ReadDecimalStopsAtTheFirstNonDigit) {
    Script script{{"0123x", "7"}};
    Input_Reader reader;
    reader.fill = script_fill;
    reader.fill_user = &script;
    int64_t n = -1;
    uint8_t end = 0;
    // For "0123x" the leading zero adds nothing, giving 123, and the non-digit that ended the
    // number is reported in end.
    ASSERT_TRUE(read_decimal(reader, n, end));
    EXPECT_EQ(n, 123);
    EXPECT_EQ(end, 'x');
    // On failure both outputs are zeroed rather than left holding the values from the previous
    // call.
    EXPECT_FALSE(read_decimal(reader, n, end));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(end, 0);
}

TEST(InputDecode, EndOfInputMarksTheReaderClosed) {
    // The empty read is a time-out. After it the script is exhausted, so the third fill returns
    // -1.
    Script script{{"a", ""}};
    Input_Reader reader;
    reader.fill = script_fill;
    reader.fill_user = &script;
    Input_Event ev;
    EXPECT_TRUE(input_read_event(reader, ev));
    // A time-out gives no event but must not mark the reader closed.
    EXPECT_FALSE(input_read_event(reader, ev)); // a time-out
    EXPECT_FALSE(reader.closed);
    EXPECT_FALSE(input_read_event(reader, ev)); // the end
    EXPECT_TRUE(reader.closed);
    // Once closed, further calls keep returning false.
    EXPECT_FALSE(input_read_event(reader, ev));
}

// Same path through a real descriptor: an empty pipe must time out after timeout_ms rather than
// block, and closing the write end must be seen as the end of input.
TEST(InputDecode, DescriptorReadsTimeOutThenSeeTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Input_Reader reader;
    reader.fd = fds[0];
    reader.timeout_ms = 10;
    Input_Event ev;
    EXPECT_FALSE(input_read_event(reader, ev));
    EXPECT_FALSE(reader.closed);
    // The writer is closed right after, so the read that follows gets the whole sequence and then
    // the end.
    ASSERT_EQ(write(fds[1], "\x1b[A", 3), 3);
    close(fds[1]);
    EXPECT_TRUE(input_read_event(reader, ev));
    EXPECT_EQ(ev, key(Event_Kind::Up));
    EXPECT_FALSE(input_read_event(reader, ev));
    EXPECT_TRUE(reader.closed);
    close(fds[0]);
}

} // namespace
