#pragma once
// Splitting decoded text into rows and cells by the common CSV rules: a field that begins with a double
// quote runs to the closing quote, a doubled quote inside stands for one, and quoted fields may hold
// separators and line breaks (kept as they are). Outside quotes, "\r", "\n" and "\r\n" end a row; a quote
// in the middle of a field is an ordinary character; text after a closing quote joins the field; blanks
// after a separator belong to the cell. An empty line gives a row without cells. Never fails: an
// unclosed quote ends its field at the end of the text.
#include <string>
#include <string_view>
#include <vector>

namespace qv::file_importer {

using Row = std::vector<std::string>;

std::vector<Row> parse_csv(std::string_view text, char separator);

}  // namespace qv::file_importer
