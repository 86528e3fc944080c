// Decoding of the keys and mouse reports that arrive on standard input while
// the terminal is raw: at most one event per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Event_Kind : int64_t {
    None = 0,
    Rune = 1,
    Enter = 2,
    Escape = 3,
    Backspace = 4,
    Tab = 5,
    Back_Tab = 6,
    Up = 7,
    Down = 8,
    Left = 9,
    Right = 10,
    Home = 11,
    End = 12,
    Page_Up = 13,
    Page_Down = 14,
    Delete = 15,
    F1 = 16,
    F2 = 17,
    F3 = 18,
    F4 = 19,
    // 20 to 25 are never produced.
    Ctrl_A = 26,
    Ctrl_C = 27,
    Ctrl_D = 28,
    Ctrl_F = 29,
    Ctrl_L = 30,
    Ctrl_N = 31,
    Ctrl_P = 32,
    Ctrl_Q = 33,
    Ctrl_R = 34,
    Ctrl_S = 35,
    Ctrl_U = 36,
    Ctrl_X = 37,
    Mouse = 38,
    // Text the terminal marked as pasted; never a key.
    Paste = 39,
};

struct Input_Event {
    Event_Kind kind = Event_Kind::None;
    // The character of a Rune; the byte after ESC of an Escape with `alt`.
    int32_t rune = 0;
    bool alt = false;
    // Mouse position, 0-based.
    int64_t x = 0;
    int64_t y = 0;
    // Low two bits of the report's button code: 0 left, 1 middle, 2 right.
    int64_t button = 0;
    bool pressed = false;
    // -1 wheel up, +1 wheel down.
    int64_t wheel = 0;
    // The pasted text of a Paste event, cleaned by paste_text_clean.
    std::string text = {};
    // A Paste whose end past PASTE_BYTES_MAX was dropped.
    bool cut = false;
    friend bool operator==(const Input_Event&, const Input_Event&) = default;
};

// Fills `buf` with what one read gives: the count, 0 when nothing came
// within the time-out (or a signal cut the wait short), -1 at end of input or
// on a read error.
using Input_Fill_Proc = std::ptrdiff_t (*)(void* user, uint8_t* buf, std::size_t capacity);

// A byte source with a small read-ahead. Bytes left over after an event stay
// for the next call.
struct Input_Reader {
    // Reads from `fd` with `timeout_ms` per wait unless `fill` is set.
    int fd = 0;
    int timeout_ms = 100;
    Input_Fill_Proc fill = nullptr;
    void* fill_user = nullptr;
    uint8_t buf[4096];
    std::size_t pos = 0;
    std::size_t len = 0;
    // End of input or a read error was seen; every later read gives nothing.
    bool closed = false;
    // Inside a bracketed paste: the bytes so far, and how much of the end
    // mark has been read (the mark may be split across reads).
    bool pasting = false;
    std::string paste;
    std::size_t paste_mark = 0;
    // Bytes past the cap were dropped.
    bool paste_cut = false;
    // Reads in a row that timed out inside the paste.
    int paste_idle = 0;
};

// A paste whose end mark never comes (cut off, or a stray start mark) ends
// after this many idle reads, about two seconds, so that keys work again.
inline constexpr int PASTE_IDLE_READS_MAX = 20;
// Pasted bytes kept beyond this are dropped; the end mark is still looked for.
inline constexpr std::size_t PASTE_BYTES_MAX = 16u << 20;

// One read of descriptor `fd`, waiting at most `timeout_ms`; the default
// fill of a reader.
std::ptrdiff_t input_fill_fd(int fd, int timeout_ms, uint8_t* buf, std::size_t capacity);

// Decodes at most one event from the reader. False, with the event zeroed,
// when nothing arrived or the bytes read form nothing recognised.
bool input_read_event(Input_Reader& reader, Input_Event& event);

bool read_byte(Input_Reader& reader, uint8_t& byte);
// Digits into a number that saturates instead of overflowing; `end` is the
// first byte that is not a digit. False when the input runs out first.
bool read_decimal(Input_Reader& reader, int64_t& number, uint8_t& end);
// The rest of a mouse report after ESC [ < and after ESC [ M.
bool parse_sgr_mouse(Input_Reader& reader, Input_Event& event);
bool parse_x10_mouse(Input_Reader& reader, Input_Event& event);

// The same on standard input: the event loop's one read per pass.
bool read_event(Input_Event& event);
// Bytes already read from standard input and not yet decoded.
bool input_pending();
// Standard input reached its end or failed; the loop stops on it.
bool input_closed();
// Forgets read-ahead bytes and the end-of-input state (a new terminal).
void input_reset();
