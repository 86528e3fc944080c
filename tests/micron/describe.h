// Compact texts of spans, lines and rows, so that the tests can state whole
// results as table entries.
#pragma once

#include <string>
#include <vector>

#include "micron/layout.h"
#include "micron/types.h"

// `Text"x"(fg,bg,BUI)`; flags only when set; a link adds `->url`, a field `#name`.
std::string describe_span(const Span& span);
std::string describe_spans(const std::vector<Span>& spans);
// `L0 Text"x"(ddd,default)` with alignment L/C/R, depth and H for a heading.
std::string describe_line(const Doc_Line& line);
std::vector<std::string> describe_doc(const Doc& doc);
// The segment texts of each row joined by "|".
std::vector<std::string> row_texts(const Doc_Layout& layout);
