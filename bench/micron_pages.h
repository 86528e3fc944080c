// Micron pages for the parse and layout benchmarks.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <string>

// Keeps freed memory in the process between iterations. On a virtual machine
// whose page faults cost tens of microseconds, returning the heap to the
// system after every page would time the faults instead of the parser; a
// long-running client holds its heap the same way.
inline const bool heap_kept = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

// A page as nodes write them: headings, paragraphs with colours and inline
// links, form fields, dividers and blank lines, about 130 bytes a line, so that
// 256 KiB is close to the 2000 lines the parser keeps.
inline std::string realistic_page(std::size_t bytes) {
    static const char* const blocks[] = {
        ">Section heading with `!bold`! words\n",
        "Welcome to this node. Read the `Ff80news`f, browse the `_archive`_ or leave a note "
        "below; pages are served by `[the node`:/page/index.mu] itself.\n",
        "`c`B333A centred banner line in another background colour`b`a\n",
        "Name: `<24|name`Alice>  Secret: `<!12|pin`> `<?|agree|yes|*`I agree> "
        "`[Submit`:/page/form.mu`name|pin|agree|action=send]\n",
        "\n",
        ">>Sub-section `*in italics`*\n",
        "A longer paragraph of plain prose that wraps several times at the usual terminal "
        "widths, with a `[link to a file`:/file/archive.zip] and a web address "
        "`[site`https://example.org/page] in the middle of the text so that wrapping cuts it. "
        "Paragraphs on real pages run long: notes on the radio set-up of the node, the hours "
        "it is on the air, the antennas in use and the links it keeps to its neighbours, all "
        "written as one line that the reader's terminal wraps to its own width.\n",
        "-\n",
        "`FT4080ffColoured text in a six-digit colour`f with `Fabc`Fdeftwo-part colours`f too.\n",
        "Closing line of the block, short.\n",
        "News of the week: the relay in the north is back, two new nodes announced "
        "themselves, and the `*message board`* moved to `[its own page`:/page/board.mu]; "
        "thanks to everyone who sent fixes. The `Fd80archive`f keeps every past issue, and a "
        "list of `[propagation nodes`:/page/nodes.mu] nearby is updated by hand each month; "
        "write if yours is missing or has moved to another frequency or another path.\n",
        "`!Note:`! fields above are sent only with the links that name them.\n",
    };
    std::string page = "#!fg=ddd\n#!bg=222\n";
    for (std::size_t i = 0; page.size() < bytes; i++) page += blocks[i % std::size(blocks)];
    page.resize(bytes);
    return page;
}

// One 512-byte line of formatting codes between single characters, so that
// nearly every byte starts a new span, repeated to the size.
inline std::string codes_page(std::size_t bytes) {
    static const char unit[] = "`!a`*b`_c`Ff0ad`Bg50e``f`cg`rh`Fabc`Fdefi`FT102030j";
    std::string line;
    while (line.size() + sizeof(unit) - 1 <= 511) line += unit;
    line.resize(511, 'k');
    line += '\n';
    std::string page;
    while (page.size() < bytes) page += line;
    page.resize(bytes);
    return page;
}

inline std::string repeated_page(const std::string& unit, std::size_t bytes) {
    std::string page;
    page.reserve(bytes);
    while (page.size() < bytes) page += unit;
    page.resize(bytes);
    return page;
}
