// The listener's word at the start of serving on what it will not serve.
#pragma once

struct Page_Server;

// One line for each name in the served folders that is not served, with its
// size and why.
void print_unserved(const Page_Server& server);
