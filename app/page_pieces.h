// What the cache view, the local pages and the editor use of the page
// browser and the message views: installing and clearing the page, its
// clean-up, its form, and the age text.
#pragma once

#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "app/app.h"

void page_clear(App& app);
std::string page_sanitize_bytes(std::string_view bytes);
void page_apply_content(App& app, const Hash& node, std::string_view path,
                        std::span<const uint8_t> bytes);
void page_form_init_from_doc(App& app);
std::string relative_time_ago(double t);
struct Page_Hit;
void paint_doc(Cell_Buffer& buffer, Rect rect, const Doc& doc, int64_t scroll, int64_t focused_link,
               int64_t focused_field, std::vector<Page_Hit>* hits);
