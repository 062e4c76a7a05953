#include "app/file_importer/csv_reader.h"

#include <algorithm>

namespace qv::file_importer {

bool CsvRows::next(Row& row) {
    row.clear();
    if (pos_ >= text_.size()) return false;
    enum class State { start_record, start_field, in_field, in_quoted, quote_in_quoted };
    std::string field;
    State state = State::start_record;

    // A copy of the field at its own size: the buffer that grew while the field was read, often to twice its
    // length, stays here for the next field instead of going into a row that is kept.
    const auto end_field = [&] {
        row.emplace_back(field);
        field.clear();
    };

    std::size_t i = pos_;
    for (; i < text_.size(); ++i) {
        const char c = text_[i];
        // A separator ends the field, a line end ("\r\n" counting as one) the field and the row.
        bool row_done = false;
        const auto ends_field = [&](char ch) {
            if (ch == separator_) {
                end_field();
                state = State::start_field;
                return true;
            }
            if (ch != '\n' && ch != '\r') return false;
            if (ch == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
            end_field();
            row_done = true;
            return true;
        };
        switch (state) {
            case State::start_record:
                if (c == '\n' || c == '\r') {
                    if (c == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
                    row_done = true;  // an empty line: a row without cells
                    break;
                }
                [[fallthrough]];
            case State::start_field:
                if (c == '"') {
                    state = State::in_quoted;
                } else if (!ends_field(c)) {
                    field += c;
                    state = State::in_field;
                }
                break;
            case State::in_field:
                if (!ends_field(c)) field += c;
                break;
            case State::in_quoted:
                if (c == '"') {
                    state = State::quote_in_quoted;
                } else {
                    field += c;
                }
                break;
            case State::quote_in_quoted:
                if (c == '"') {
                    field += '"';
                    state = State::in_quoted;
                } else if (!ends_field(c)) {
                    field += c;  // text after the closing quote joins the field
                    state = State::in_field;
                }
                break;
        }
        if (row_done) {
            pos_ = i + 1;
            return true;
        }
    }
    pos_ = text_.size();
    end_field();
    return true;
}

std::vector<Row> parse_csv(std::string_view text, char separator) {
    std::vector<Row> rows;
    CsvRows reader(text, separator);
    Row row;
    while (reader.next(row)) rows.push_back(std::move(row));
    return rows;
}

char sniff_delimiter(std::string_view text, std::size_t sample_chars) {
    std::size_t commas = 0, semicolons = 0, tabs = 0, chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < sample_chars; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) ++chars;  // count code points, not bytes
        commas += byte == ',';
        semicolons += byte == ';';
        tabs += byte == '\t';
    }
    if (tabs > std::max(commas, semicolons)) return '\t';
    return semicolons > commas ? ';' : ',';
}

}  // namespace qv::file_importer
