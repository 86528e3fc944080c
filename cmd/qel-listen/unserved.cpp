#include "cmd/qel-listen/unserved.h"

#include <string>

#include "cli/output.h"
#include "net/page_server.h"
#include "store/display_label.h"

void print_unserved(const Page_Server& server) {
    for (const Unserved_Item& item : server.unserved) {
        // Whoever filled the folder chose the name: no control byte of it
        // reaches the terminal.
        std::string line = "unserved  " + item.folder + "/" + sanitize_display_label(item.name);
        if (item.size >= 0) line += " (" + std::to_string(item.size) + " bytes)";
        line += ": ";
        line += item.reason;
        line += '\n';
        write_stdout(line);
    }
}
