// Usage texts of both programs, written to standard output.
#pragma once

void print_usage();
void print_usage_listen();
