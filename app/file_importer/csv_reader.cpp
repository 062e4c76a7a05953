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

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool line_end = c == '\n' || c == '\r';
        // "\r\n" is one line end wherever a line end counts.
        const auto skip_crlf = [&] {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        };
        switch (state) {
            case State::start_record:
                if (line_end) {
                    skip_crlf();
                    end_row();  // an empty line: a row without cells
                    break;
                }
                [[fallthrough]];
            case State::start_field:
                if (c == '"') {
                    state = State::in_quoted;
                } else if (c == separator) {
                    end_field();
                    state = State::start_field;
                } else if (line_end) {
                    skip_crlf();
                    end_field();
                    end_row();
                    state = State::start_record;
                } else {
                    field += c;
                    state = State::in_field;
                }
                break;
            case State::in_field:
                if (c == separator) {
                    end_field();
                    state = State::start_field;
                } else if (line_end) {
                    skip_crlf();
                    end_field();
                    end_row();
                    state = State::start_record;
                } else {
                    field += c;
                }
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
                } else if (c == separator) {
                    end_field();
                    state = State::start_field;
                } else if (line_end) {
                    skip_crlf();
                    end_field();
                    end_row();
                    state = State::start_record;
                } else {
                    field += c;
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
