/*
 * Reads the files of earlier contact lists into a PrevList, so that PrevList::contains can later
 * recognise the contacts found there. Each file goes by its extension to the workbook, XML or text
 * reader. Workbook sheets and text rows pass through TableScan, whose first row may pick the
 * contact columns; XML elements are matched by their own names instead. Every value ends in
 * take_value, which sorts it into hashes, place IDs and business keys, e-mails or phones.
 * read_previous_lists reads each file into its own list and merges that list only on success,
 * except XML, which keeps what was read before a failure.
 */
#include "app/ad_audience/previous_lists.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>

#include "app/biz_key/biz_key.h"
#include "app/common/fileio.h"
#include "app/common/pytext.h"
#include "app/file_importer/csv_reader.h"
#include "app/file_importer/text_decoder.h"
#include "app/file_importer/xlsx_reader.h"
#include "app/file_importer/xml_stream.h"

namespace qv::ad_audience {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Element texts of this many code points or more are skipped rather than taken as values.
constexpr std::size_t kXmlTextLimit = 2000;  // code points

// Accepts only lower-case digits, so callers must lower the text first, as take_value does before
// testing for a stored hash.
bool is_hex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The characters that find_place_id lets follow "ChIJ".
bool place_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// read_xml lowers and strips the element name and matches it exactly against this table; 0 means
// the element is ignored.
unsigned xml_kinds(std::string_view name) {
    static const std::pair<std::string_view, unsigned> table[] = {
        {"cep", kPhone},      {"gsm", kPhone},     {"tel", kPhone},          {"phone", kPhone},
        {"mobile", kPhone},   {"telefon", kPhone}, {"mail", kEmail},         {"email", kEmail},
        {"eposta", kEmail},   {"e-mail", kEmail},  {"e-posta", kEmail},      {"link", kPlace},
        {"placeid", kPlace},  {"place_id", kPlace}, {"google_maps", kPlace}, {"google_maps_link", kPlace},
    };
    for (const auto& [n, kinds] : table) {
        if (n == name) return kinds;
    }
    return 0;
}

// A table scanned row by row: the first row decides the columns.
class TableScan {
public:
    // The region is copied, so the scan keeps its own text.
    TableScan(PrevList& list, std::string_view region) : list_(list), region_(region) {}

    // A row as (0-based column, text) pairs in column order; empty cells may be left out.
    void row(const std::vector<std::pair<std::size_t, std::string>>& cells) {
        if (first_) {
            first_ = false;
            for (const auto& [i, text] : cells) {
                if (const unsigned kinds = column_kinds(text)) columns_.emplace_back(i, kinds);
            }
            if (!columns_.empty()) return;  // a header row: its cells are no values
        }
        // Without a header, every cell of every row, including the first, is tried as any kind of
        // contact.
        if (columns_.empty()) {
            for (const auto& cell : cells) take_value(list_, cell.second, kAll, region_);
            return;
        }
        for (const auto& [index, kinds] : columns_) {
            // The cell for each header column is found by binary search, which needs the cells in
            // ascending column order; an absent cell is an empty value. Example: header columns
            // {2, 5} and cells at 0, 2 and 3 take only the cell at column 2.
            const auto cell = std::lower_bound(cells.begin(), cells.end(), index,
                                               [](const auto& c, std::size_t col) { return c.first < col; });
            if (cell != cells.end() && cell->first == index) take_value(list_, cell->second, kinds, region_);
        }
    }

private:
    // The list the values go into; it must outlive the scan.
    PrevList& list_;
    std::string region_;
    // Cleared by the first row, even an empty one.
    bool first_ = true;
    // Header column indexes with their kinds, in the order of the header cells.
    std::vector<std::pair<std::size_t, unsigned>> columns_;
};

void read_workbook(const fs::path& path, PrevList& list, std::string_view region) {
    std::optional<TableScan> scan;
    std::vector<std::pair<std::size_t, std::string>> texts;
    file_importer::SheetRowHandlers handlers;
    handlers.begin_sheet = [&](const std::string& title) {
        // The review sheets of the program's own exports ("Yorumlar", "Yorumlar 2", ...) hold no contacts.
        if (pytext::casefold(pytext::strip(title)).starts_with("yorumlar")) return false;
        // A fresh scan per sheet, so each sheet's first row is judged as its own header.
        scan.emplace(list, region);
        return true;
    };
    handlers.cells = [&](std::vector<file_importer::Cell>& cells) {
        texts.clear();
        for (const auto& cell : cells) texts.emplace_back(cell.column, file_importer::cell_text(cell));
        // Needs begin_sheet to have set up scan for this sheet before its rows arrive.
        scan->row(texts);
    };
    file_importer::read_sheet_rows(path, handlers);
}

void read_xml(const fs::path& path, PrevList& list, std::string_view region) {
    file_importer::XmlHandlers handlers;
    // Elements are taken one at a time as they end: there is no header, and the element name alone
    // decides the kinds.
    handlers.on_end = [&](const file_importer::XmlElementEnd& element) {
        // A text that was cut short is never taken, so no truncated value enters the list.
        if (element.text_cut) return;
        const unsigned kinds = xml_kinds(pytext::lower(pytext::strip(element.name)));
        if (kinds == 0) return;
        const std::string text = pytext::strip(element.text);
        // pytext::length counts code points, the unit of kXmlTextLimit.
        if (text.empty() || pytext::length(text) >= kXmlTextLimit) return;
        take_value(list, text, kinds, region);
    };
    file_importer::stream_xml_file(path, handlers);
}

// Any file that is not a workbook or XML ends up here: the whole file is read as bytes, decoded at
// once and split into rows with a delimiter guessed from the text.
void read_text(const fs::path& path, PrevList& list, std::string_view region) {
    std::ifstream in(path, std::ios::binary);
    // errno from the failed open becomes the code of the system_error.
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot open file");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read file");
    const std::string text = file_importer::decode_whole(bytes.str());
    TableScan scan(list, region);
    file_importer::CsvRows rows(text, file_importer::sniff_delimiter(text));
    file_importer::Row row;
    std::vector<std::pair<std::size_t, std::string>> cells;
    while (rows.next(row)) {
        cells.clear();
        // Every column goes in, empty ones too; take_value drops empty values. The cells are moved
        // out because the next call refills row.
        for (std::size_t i = 0; i < row.size(); ++i) cells.emplace_back(i, std::move(row[i]));
        scan.row(cells);
    }
}

// The text after the last dot, lowered: "List.XLSX" gives "xlsx". With no dot the result is empty,
// and read_previous_lists then reads the file as text.
std::string extension_of(const fs::path& path) {
    const std::string text = path.string();
    const auto dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : pytext::lower(text.substr(dot + 1));
}

}  // namespace

namespace detail {

// The header is lowered and stripped, then must equal a table name exactly: " E-Mail " matches,
// while "e-mail adresi" does not.
unsigned column_kinds(std::string_view header) {
    static const std::pair<std::string_view, unsigned> table[] = {
        {"cep", kPhone},
        {"gsm", kPhone},
        {"tel", kPhone},
        {"phone", kPhone},
        {"mobile", kPhone},
        {"telefon", kPhone},
        {"telefon numaras\u0131", kPhone},
        {"telefon numarasi", kPhone},
        {"phone number", kPhone},
        {"mail", kEmail},
        {"email", kEmail},
        {"eposta", kEmail},
        {"e-mail", kEmail},
        {"e-posta", kEmail},
        {"email address", kEmail},
        {"link", kPlace},
        {"placeid", kPlace},
        {"place_id", kPlace},
        {"google_maps", kPlace},
        {"google_maps_link", kPlace},
        {"place id", kPlace},
        {"google maps", kPlace},
        {"google maps link", kPlace},
    };
    const std::string key = pytext::lower(pytext::strip(header));
    for (const auto& [name, kinds] : table) {
        if (name == key) return kinds;
    }
    return 0;
}

// Each "ChIJ" is tried in turn, and the first one with at least ten place characters after it
// wins; the result runs to the first other character. Example: "x ChIJabc ChIJ0123456789ab," skips
// the first (three characters) and returns "ChIJ0123456789ab".
std::optional<std::string> find_place_id(std::string_view text) {
    for (auto at = text.find("ChIJ"); at != std::string_view::npos; at = text.find("ChIJ", at + 1)) {
        std::size_t end = at + 4;
        while (end < text.size() && place_char(text[end])) ++end;
        if (end - at - 4 >= 10) return std::string(text.substr(at, end - at));
    }
    return std::nullopt;
}

// The kind is decided in a fixed order: a 64-digit hex hash first whatever the kinds, then a place
// ID or business key, then an e-mail, then phone numbers. values counts contacts taken, not cells,
// so one phone cell can add several.
void take_value(PrevList& list, std::string_view raw, unsigned kinds, std::string_view region) {
    const std::string value = pytext::strip(raw);
    if (value.empty()) return;
    if (const std::string lower = pytext::lower(value); is_hex64(lower)) {
        // Stored lowered, matching the lower-case form is_hex64 requires.
        list.hashes.insert(lower);
        ++list.values;
        return;
    }
    if (kinds & kPlace) {
        const auto key = biz_key::biz_key(std::string_view(value));
        // The key is kept even when a place ID is also found, so later matches can come through
        // either set.
        if (key) list.biz_keys.insert(*key);
        if (auto id = find_place_id(value)) {
            list.place_ids.insert(std::move(*id));
            ++list.values;
            return;
        }
        // A key without a place ID still counts as one value. A text with neither falls on to the
        // e-mail and phone checks when its kinds allow them.
        if (key) {
            ++list.values;
            return;
        }
    }
    // A text with '@' ends here even when normalize_email rejects it, so it is never tried as a
    // phone number.
    if ((kinds & kEmail) && value.find('@') != std::string::npos) {
        if (auto address = normalize_email(value)) {
            list.emails.insert(std::move(*address));
            ++list.values;
        }
        return;
    }
    if (!(kinds & kPhone)) return;
    std::size_t start = 0;
    while (start <= value.size()) {
        // A phone cell may hold several numbers split by , ; / | or a newline.
        const auto stop = value.find_first_of(",;/|\n", start);
        const std::size_t length = stop == std::string::npos ? std::string::npos : stop - start;
        const std::string token = pytext::strip(std::string_view(value).substr(start, length));
        // After the last token start becomes size + 1, which ends the loop. A trailing separator
        // gives one more, empty, token that is skipped: "1;" yields "1" and "".
        start = stop == std::string::npos ? value.size() + 1 : stop + 1;
        if (token.empty()) continue;
        std::string digits;
        for (const char c : token) {
            if (c >= '0' && c <= '9') digits += c;
        }
        std::vector<std::optional<PhoneInfo>> candidates;
        if (token.starts_with('+') || token.starts_with("00")) {
            // A leading + or 00 already names the country, so there is only one reading.
            candidates.push_back(normalize_phone(token, region));
        } else {
            // Ten or more digits without a leading 0: perhaps an international number without its plus.
            if (!digits.empty() && digits.front() != '0' && digits.size() >= 10) {
                // Both readings are stored, so a later match on either one counts.
                candidates.push_back(normalize_phone("+" + digits, region));
            }
            candidates.push_back(normalize_phone(token, region));
        }
        bool added = false;
        for (auto& candidate : candidates) {
            if (candidate && list.phones.insert(candidate->digits).second) added = true;
        }
        // A token adds one to values even when both readings are new, and nothing when every
        // reading was already present.
        if (added) ++list.values;
    }
}

}  // namespace detail

// A contact matches on any one identifier: place ID, business key, phone digits, e-mail or, when
// hash files were read, sha256_hex of the phone in E.164 or digit form, or of the e-mail as given
// or as google_email_for_hash shapes it.
bool PrevList::contains(const PhoneInfo* phone, const std::optional<std::string>& email,
                        const std::optional<std::string>& place_id, std::optional<std::uint64_t> key) const {
    if (place_id && place_ids.contains(*place_id)) return true;
    if (key && biz_keys.contains(*key)) return true;
    if (phone) {
        if (phones.contains(phone->digits)) return true;
        // Hashing is skipped when no hash was read, as no digest could match.
        if (!hashes.empty() &&
            (hashes.contains(sha256_hex(phone->e164)) || hashes.contains(sha256_hex(phone->digits)))) {
            return true;
        }
    }
    if (email) {
        if (emails.contains(*email)) return true;
        if (!hashes.empty() && (hashes.contains(sha256_hex(*email)) ||
                                hashes.contains(sha256_hex(google_email_for_hash(*email))))) {
            return true;
        }
    }
    return false;
}

void PrevList::merge(PrevList&& other) {
    // unordered_set::merge moves only the elements this list lacks; duplicates stay behind in
    // other, which is discarded.
    phones.merge(other.phones);
    emails.merge(other.emails);
    hashes.merge(other.hashes);
    place_ids.merge(other.place_ids);
    biz_keys.merge(other.biz_keys);
    files += other.files;
    values += other.values;
    for (auto& error : other.errors) errors.push_back(std::move(error));
}

PrevList read_previous_lists(const std::vector<fs::path>& paths, std::string_view region) {
    PrevList result;
    for (const fs::path& path : paths) {
        // Each file into a list of its own, so that a file that fails adds nothing half-read.
        PrevList one;
        const std::string ext = extension_of(path);
        try {
            if (ext == "xlsx" || ext == "xlsm") {
                read_workbook(path, one, region);
            } else if (ext == "xml") {
                read_xml(path, one, region);
            } else {
                read_text(path, one, region);
            }
            // Set only after the reader returns, so files counts only files read to the end.
            one.files = 1;
            result.merge(std::move(one));
        } catch (const std::exception& e) {
            if (ext == "xml") {
                // The contacts before the fault stay; the file still counts as failed.
                one.values = 0;
                result.merge(std::move(one));
            }
            // The error names the path first, as the errors field documents.
            result.errors.push_back(path.string() + ": " + e.what());
        }
    }
    return result;
}

}  // namespace qv::ad_audience
