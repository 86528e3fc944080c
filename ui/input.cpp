#include "ui/input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <poll.h>
#include <unistd.h>

#include "ui/paste_text.h"
#include "ui/utf8.h"

std::ptrdiff_t input_fill_fd(int fd, int timeout_ms, uint8_t* buf, std::size_t capacity) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready == 0) return 0;
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (p.revents & POLLNVAL) return -1;
    ssize_t n = read(fd, buf, capacity);
    if (n > 0) return n;
    if (n < 0) return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    // Zero bytes although poll saw something: a hang-up, or the end of a
    // pipe or file. A raw terminal with nothing to read also gives zero, so
    // only a reported hang-up counts there.
    if ((p.revents & (POLLHUP | POLLERR)) || !isatty(fd)) return -1;
    return 0;
}

static bool reader_refill(Input_Reader& reader) {
    if (reader.closed) return false;
    std::ptrdiff_t n = reader.fill ? reader.fill(reader.fill_user, reader.buf, sizeof reader.buf)
                                   : input_fill_fd(reader.fd, reader.timeout_ms, reader.buf,
                                                   sizeof reader.buf);
    if (n < 0) {
        reader.closed = true;
        return false;
    }
    reader.pos = 0;
    reader.len = static_cast<std::size_t>(n) > sizeof reader.buf ? sizeof reader.buf
                                                                 : static_cast<std::size_t>(n);
    return reader.len > 0;
}

bool read_byte(Input_Reader& reader, uint8_t& byte) {
    if (reader.pos == reader.len && !reader_refill(reader)) {
        byte = 0;
        return false;
    }
    byte = reader.buf[reader.pos++];
    return true;
}

// Gives the last byte read back to the reader; it is still in the buffer.
static void unread_byte(Input_Reader& reader) {
    if (reader.pos > 0) reader.pos--;
}

bool read_decimal(Input_Reader& reader, int64_t& number, uint8_t& end) {
    constexpr int64_t limit = INT32_MAX;
    number = 0;
    for (;;) {
        uint8_t b;
        if (!read_byte(reader, b)) {
            number = 0;
            end = 0;
            return false;
        }
        if (b < '0' || b > '9') {
            end = b;
            return true;
        }
        number = number > (limit - (b - '0')) / 10 ? limit : number * 10 + (b - '0');
    }
}

// A button code with its modifier bits (shift 4, alt 8, ctrl 16) as the
// button it carries; false for codes that name no button we report: wheel
// left and right (66, 67) and the extra buttons (128 and up).
static bool mouse_from_code(int64_t code, Input_Event& event) {
    if (code < 0 || code >= 128) return false;
    event.kind = Event_Kind::Mouse;
    event.button = code & 3;
    if (code & 64) {
        if (event.button > 1) return false;
        event.wheel = event.button == 0 ? -1 : 1;
    }
    return true;
}

bool parse_sgr_mouse(Input_Reader& reader, Input_Event& event) {
    int64_t b, x, y;
    uint8_t end;
    event = {};
    if (!read_decimal(reader, b, end) || end != ';') return false;
    if (!read_decimal(reader, x, end) || end != ';') return false;
    if (!read_decimal(reader, y, end)) return false;
    if (!mouse_from_code(b, event)) {
        event = {};
        return false;
    }
    event.x = x - 1;
    event.y = y - 1;
    event.pressed = end == 'M';
    return true;
}

bool parse_x10_mouse(Input_Reader& reader, Input_Event& event) {
    uint8_t cb, cx, cy;
    event = {};
    if (!read_byte(reader, cb) || !read_byte(reader, cx) || !read_byte(reader, cy)) return false;
    if (!mouse_from_code(int64_t{cb} - 32, event)) {
        event = {};
        return false;
    }
    event.x = int64_t{cx} - 33;
    event.y = int64_t{cy} - 33;
    event.pressed = true;
    return true;
}

static bool csi_parameter_byte(uint8_t b) {
    return b >= 0x20 && b <= 0x3F;
}

static bool csi_final_byte(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// The first parameter of a control sequence: -1 when there is none, -2 when
// it is not a plain number (private markers, intermediates).
static int64_t csi_first_parameter(std::string_view params) {
    std::size_t end = params.find(';');
    std::string_view first = params.substr(0, end);
    if (first.empty()) return -1;
    int64_t n = 0;
    for (char c : first) {
        if (c < '0' || c > '9' || n > 100000) return -2;
        n = n * 10 + (c - '0');
    }
    // What follows the first parameter is a modifier: digits and separators only.
    if (end != std::string_view::npos)
        for (char c : params.substr(end + 1))
            if ((c < '0' || c > '9') && c != ';') return -2;
    return n;
}

static Event_Kind tilde_key(int64_t number) {
    switch (number) {
    case 1:
    case 7: return Event_Kind::Home;
    case 3: return Event_Kind::Delete;
    case 4:
    case 8: return Event_Kind::End;
    case 5: return Event_Kind::Page_Up;
    case 6: return Event_Kind::Page_Down;
    case 11: return Event_Kind::F1;
    case 12: return Event_Kind::F2;
    case 13: return Event_Kind::F3;
    case 14: return Event_Kind::F4;
    default: return Event_Kind::None;
    }
}

// Cursor and function keys by the final byte, as both introducers send them.
// Lower-case a to d are rxvt's arrows with Shift (after ESC [) or Ctrl (after
// ESC O).
static Event_Kind final_byte_key(uint8_t final) {
    switch (final) {
    case 'A':
    case 'a': return Event_Kind::Up;
    case 'B':
    case 'b': return Event_Kind::Down;
    case 'C':
    case 'c': return Event_Kind::Right;
    case 'D':
    case 'd': return Event_Kind::Left;
    case 'H': return Event_Kind::Home;
    case 'F': return Event_Kind::End;
    case 'P': return Event_Kind::F1;
    case 'Q': return Event_Kind::F2;
    case 'R': return Event_Kind::F3;
    case 'S': return Event_Kind::F4;
    default: return Event_Kind::None;
    }
}

// The key a complete control sequence names, None for one we do not know.
// Modifiers ("1;5A" is Ctrl+Up) are dropped: the key acts as it does alone.
static Event_Kind csi_key(std::string_view params, uint8_t final, bool overlong) {
    if (overlong) return Event_Kind::None;
    const int64_t first = csi_first_parameter(params);
    if (first == -2) return Event_Kind::None;
    if (final == '~') return tilde_key(first);
    if (final == 'Z') return params.empty() ? Event_Kind::Back_Tab : Event_Kind::None;
    if (first != -1 && first != 1) return Event_Kind::None;
    return final_byte_key(final);
}

// What a bracketed paste's text ends with.
static constexpr std::string_view PASTE_END = "\x1b[201~";

// Takes pasted bytes up to the end mark, as long as they keep coming. True
// with the Paste event once the mark has come; false, still pasting, when a
// read times out first, so that the loop goes on meanwhile.
static void paste_keep(Input_Reader& reader, std::string_view bytes) {
    const std::size_t room = PASTE_BYTES_MAX - std::min(PASTE_BYTES_MAX, reader.paste.size());
    if (bytes.size() > room) reader.paste_cut = true;
    reader.paste.append(bytes.substr(0, room));
}

static bool paste_finish(Input_Reader& reader, Input_Event& event) {
    event = {};
    event.kind = Event_Kind::Paste;
    event.text = paste_text_clean(reader.paste);
    event.cut = reader.paste_cut;
    std::string().swap(reader.paste);
    reader.paste_cut = false;
    reader.paste_mark = 0;
    reader.paste_idle = 0;
    reader.pasting = false;
    return true;
}

static bool read_paste(Input_Reader& reader, Input_Event& event) {
    for (;;) {
        if (reader.pos == reader.len && !reader_refill(reader)) {
            // Terminals send a paste at once; a long silence means its end
            // mark is not coming, and what came is the paste.
            if (!reader.closed && ++reader.paste_idle >= PASTE_IDLE_READS_MAX)
                return paste_finish(reader, event);
            event = {};
            return false;
        }
        reader.paste_idle = 0;
        if (reader.paste_mark == 0) {
            const uint8_t* run = reader.buf + reader.pos;
            const std::size_t left = reader.len - reader.pos;
            const void* esc = std::memchr(run, 0x1B, left);
            const std::size_t n =
                esc ? static_cast<std::size_t>(static_cast<const uint8_t*>(esc) - run) : left;
            paste_keep(reader, std::string_view(reinterpret_cast<const char*>(run), n));
            reader.pos += n;
            if (esc) {
                reader.pos++;
                reader.paste_mark = 1;
            }
            continue;
        }
        if (reader.buf[reader.pos] == static_cast<uint8_t>(PASTE_END[reader.paste_mark])) {
            reader.pos++;
            if (++reader.paste_mark < PASTE_END.size()) continue;
            return paste_finish(reader, event);
        }
        // Not the end mark after all: what matched of it was text, and this
        // byte is looked at again.
        paste_keep(reader, PASTE_END.substr(0, reader.paste_mark));
        reader.paste_mark = 0;
    }
}

static bool decode_csi(Input_Reader& reader, Input_Event& event) {
    // A sequence cut short by a time-out or by a byte that cannot be in it
    // stays an Escape, as the key may have been one.
    event.kind = Event_Kind::Escape;
    uint8_t b;
    if (!read_byte(reader, b)) return true;
    if (b == '<') return parse_sgr_mouse(reader, event);
    if (b == 'M') return parse_x10_mouse(reader, event);
    char params[16];
    std::size_t count = 0;
    bool overlong = false;
    while (!csi_final_byte(b)) {
        if (!csi_parameter_byte(b)) {
            unread_byte(reader);
            return true;
        }
        if (count < sizeof params)
            params[count++] = static_cast<char>(b);
        else
            overlong = true;
        if (!read_byte(reader, b)) return true;
    }
    // The linux console's F1 to F5 are ESC [ [ A to E.
    if (b == '[' && count == 0) {
        uint8_t ignored;
        read_byte(reader, ignored);
        event = {};
        return false;
    }
    const std::string_view parameters(params, count);
    if (b == '~' && !overlong && csi_first_parameter(parameters) == 200) {
        reader.pasting = true;
        return read_paste(reader, event);
    }
    event.kind = csi_key(parameters, b, overlong);
    return event.kind != Event_Kind::None;
}

static Event_Kind control_key(uint8_t b);

static bool decode_escape(Input_Reader& reader, Input_Event& event) {
    event.kind = Event_Kind::Escape;
    // A terminal sends Alt with a key as ESC and the key in one write; keys a
    // person presses one after the other come in reads of their own.
    const bool joined = reader.pos < reader.len;
    uint8_t c;
    if (!read_byte(reader, c)) return true;
    if (c == '[') return decode_csi(reader, event);
    if (c == 0x1B && joined && reader.pos < reader.len &&
        (reader.buf[reader.pos] == '[' || reader.buf[reader.pos] == 'O')) {
        // Alt with a cursor or editing key, as rxvt sends it.
        const bool got = decode_escape(reader, event);
        if (event.kind != Event_Kind::Paste) event.alt = true;
        return got;
    }
    if (c < 0x20 && c != 0x1B && joined) {
        // Alt with a control key (Alt+Enter, Alt+Backspace): still that key,
        // so Ctrl+C and Ctrl+Q quit, but marked Alt.
        event.kind = control_key(c);
        event.alt = true;
        return event.kind != Event_Kind::None;
    }
    // A control key pressed after Esc is that key, not Alt with it: Ctrl+C
    // or Ctrl+Q must not be lost to an Esc just before them, and a second
    // Esc is an Esc of its own.
    if (c < 0x20) {
        unread_byte(reader);
        return true;
    }
    if (c == 'O') {
        uint8_t f;
        if (read_byte(reader, f)) {
            if (csi_final_byte(f)) {
                event.kind = final_byte_key(f);
                return event.kind != Event_Kind::None;
            }
            // Not a key after all: Alt+O, and the byte is the next event.
            unread_byte(reader);
        }
    }
    event.rune = c;
    event.alt = true;
    return true;
}

static Event_Kind control_key(uint8_t b) {
    switch (b) {
    case 0x01: return Event_Kind::Ctrl_A;
    case 0x03: return Event_Kind::Ctrl_C;
    case 0x04: return Event_Kind::Ctrl_D;
    case 0x06: return Event_Kind::Ctrl_F;
    case 0x08:
    case 0x7F: return Event_Kind::Backspace;
    case 0x09: return Event_Kind::Tab;
    case 0x0A:
    case 0x0D: return Event_Kind::Enter;
    case 0x0C: return Event_Kind::Ctrl_L;
    case 0x0E: return Event_Kind::Ctrl_N;
    case 0x10: return Event_Kind::Ctrl_P;
    case 0x11: return Event_Kind::Ctrl_Q;
    case 0x12: return Event_Kind::Ctrl_R;
    case 0x13: return Event_Kind::Ctrl_S;
    case 0x15: return Event_Kind::Ctrl_U;
    case 0x18: return Event_Kind::Ctrl_X;
    default: return Event_Kind::None;
    }
}

// The rest of a typed multi-byte character whose first byte is lead. A
// character cut short or malformed gives nothing; a byte that cannot belong
// to it (an ESC starting a key, say) is left for the next event.
static bool decode_utf8(Input_Reader& reader, uint8_t lead, Input_Event& event) {
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char bytes[4] = {static_cast<char>(lead)};
    for (std::size_t i = 1; i < length; i++) {
        uint8_t b;
        if (!read_byte(reader, b)) return false;
        if ((b & 0xC0) != 0x80) {
            unread_byte(reader);
            return false;
        }
        bytes[i] = static_cast<char>(b);
    }
    const Utf8_Rune r = utf8_decode(std::string_view(bytes, length));
    // C1 controls are no text.
    if (r.length != length || r.rune < 0xA0) return false;
    event.kind = Event_Kind::Rune;
    event.rune = static_cast<int32_t>(r.rune);
    return true;
}

bool input_read_event(Input_Reader& reader, Input_Event& event) {
    event = {};
    if (reader.pasting) return read_paste(reader, event);
    uint8_t b;
    if (!read_byte(reader, b)) return false;
    bool ok;
    if (b == 0x1B) {
        ok = decode_escape(reader, event);
    } else if (b >= 0x20 && b <= 0x7E) {
        event.kind = Event_Kind::Rune;
        event.rune = b;
        ok = true;
    } else if (b >= 0xC2 && b <= 0xF4) {
        ok = decode_utf8(reader, b, event);
    } else {
        // A stray continuation byte or one that starts no character: nothing.
        event.kind = control_key(b);
        ok = event.kind != Event_Kind::None;
    }
    if (!ok) event = {};
    return ok;
}

static Input_Reader stdin_reader;

bool read_event(Input_Event& event) {
    return input_read_event(stdin_reader, event);
}

bool input_pending() {
    return stdin_reader.pos < stdin_reader.len;
}

bool input_closed() {
    return stdin_reader.closed;
}

void input_reset() {
    stdin_reader.pos = 0;
    stdin_reader.len = 0;
    stdin_reader.closed = false;
    stdin_reader.pasting = false;
    std::string().swap(stdin_reader.paste);
    stdin_reader.paste_cut = false;
    stdin_reader.paste_mark = 0;
}
