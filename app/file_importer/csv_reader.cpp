#include "app/file_importer/csv_reader.h"

namespace qv::file_importer {

std::vector<Row> parse_csv(std::string_view text, char separator) {
    enum class State { start_record, start_field, in_field, in_quoted, quote_in_quoted };
    std::vector<Row> rows;
    Row row;
    std::string field;
    State state = State::start_record;

    const auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
    };
    const auto end_row = [&] {
        rows.push_back(std::move(row));
        row.clear();
    };

    // A separator ends the field, a line end ("\r\n" counting as one) the field and the row.
    const auto ends_field = [&](char c, std::size_t& i) {
        if (c == separator) {
            end_field();
            state = State::start_field;
            return true;
        }
        if (c != '\n' && c != '\r') return false;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        end_field();
        end_row();
        state = State::start_record;
        return true;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (state) {
            case State::start_record:
                if (c == '\n' || c == '\r') {
                    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                    end_row();  // an empty line: a row without cells
                    break;
                }
                [[fallthrough]];
            case State::start_field:
                if (c == '"') {
                    state = State::in_quoted;
                } else if (!ends_field(c, i)) {
                    field += c;
                    state = State::in_field;
                }
                break;
            case State::in_field:
                if (!ends_field(c, i)) field += c;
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
                } else if (!ends_field(c, i)) {
                    field += c;  // text after the closing quote joins the field
                    state = State::in_field;
                }
                break;
        }
    }
    if (state != State::start_record) {
        end_field();
        end_row();
    }
    return rows;
}

}  // namespace qv::file_importer
