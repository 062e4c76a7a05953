#pragma once
// Splitting decoded text into rows and cells by the common CSV rules: a field that begins with a double
// quote runs to the closing quote, a doubled quote inside stands for one, and quoted fields may hold
// separators and line breaks (kept as they are). Outside quotes, "\r", "\n" and "\r\n" end a row; a quote
// in the middle of a field is an ordinary character; text after a closing quote joins the field; blanks
// after a separator belong to the cell. An empty line gives a row without cells. Never fails: an
// unclosed quote ends its field at the end of the text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::file_importer {

using Row = std::vector<std::string>;

// The rows of a text one at a time, so that a reader holds one row, not the whole table.
class CsvRows {
public:
    // The text must outlive the reader.
    CsvRows(std::string_view text, char separator) : text_(text), separator_(separator) {}
    // The next row into `row` (replacing its content); false at the end of the text.
    bool next(Row& row);

private:
    std::string_view text_;
    char separator_;
    std::size_t pos_ = 0;
};

std::vector<Row> parse_csv(std::string_view text, char separator);

// The delimiter of a delimited text, judged on its first `sample_chars` code points: ";" when they hold
// more semicolons than commas, else ","; a tab instead when tabs outnumber both.
char sniff_delimiter(std::string_view text, std::size_t sample_chars = 4000);

}  // namespace qv::file_importer
