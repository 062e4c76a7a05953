/*
 * Reads .xlsx workbooks out of a zip archive through expat. OpenWorkbook::load follows the package
 * relationships to the workbook part, takes its sheet list, active tab and date system, then the
 * shared strings and the styles that show dates. read_active_sheet builds one whole Sheet with
 * SheetReader, while read_sheet_rows streams each worksheet through SheetRowStream into the
 * caller's handlers. Both sheet readers share CellElement, which collects one <c> element and
 * turns it into a Cell through make_cell, and Bounds, which throws the limit errors the user sees.
 * Every part is parsed by an XmlReader subclass.
 */
#include "app/file_importer/xlsx_reader.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app/zip_archive/zip_archive.h"

namespace qv::file_importer {

namespace {

// --- limits ------------------------------------------------------------------------------------------

// A limit's text for the user, with its figure grouped as the language groups it.
WorkbookLimitError limit_error(std::string_view message, std::uint64_t n) {
    // The figure fills the {n} slot of the translated message.
    return WorkbookLimitError(tr(message, {{"n", numbers::group_localized(static_cast<std::int64_t>(n))}}));
}

WorkbookLimitError too_many_cells(std::uint64_t max_cells) {
    return limit_error("Dosya {n} hücreden fazla içeriyor.", max_cells);
}

WorkbookLimitError too_much_text(std::uint64_t max_bytes) {
    // The limit is shown in whole megabytes: 100 << 20 bytes reads as 100.
    return limit_error("Dosyadaki metinler {n} MB'tan fazla yer tutuyor.", max_bytes >> 20);
}

WorkbookLimitError too_many_shared_strings(std::uint64_t max_strings) {
    return limit_error("Dosya {n} farklı metinden fazla içeriyor.", max_strings);
}

// --- XML over expat ----------------------------------------------------------------------------------

using Attributes = std::map<std::string, std::string, std::less<>>;

// A namespace-aware expat parser that hands local names to its subclass and refuses any document type
// declaration (so no entity can be declared, let alone expanded).
class XmlReader {
public:
    // With namespace processing, expat joins a namespace URI and a local name with '|', which
    // local() strips off again.
    XmlReader() : parser_(XML_ParserCreateNS(nullptr, '|')) {
        if (parser_ == nullptr) throw WorkbookError("cannot create an XML parser");
        // The callbacks get this pointer back as user data, which is why copying is deleted.
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlReader::on_start, &XmlReader::on_end);
        XML_SetCharacterDataHandler(parser_, &XmlReader::on_text);
        // The doctype handler stops the parser before any entity could be declared inside the
        // declaration.
        XML_SetStartDoctypeDeclHandler(parser_, &XmlReader::on_doctype);
        XML_SetEntityDeclHandler(parser_, &XmlReader::on_entity);
    }
    virtual ~XmlReader() { XML_ParserFree(parser_); }
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Streams the member in blocks, up to cap uncompressed bytes, into expat. The member name
    // prefixes every error message. A failure stored by a handler during one block is thrown by
    // the next feed call.
    void parse_member(const zip_archive::Archive& archive, std::uint64_t index, std::uint64_t cap,
                      const std::string& member) {
        member_ = member;
        try {
            archive.stream(index, cap, [&](std::string_view block) { feed(block, false); });
        } catch (const zip_archive::MemberTooLarge&) {
            // A sound workbook can be this large: its text says so, not that the file is damaged.
            throw limit_error("Dosyanın bir bölümü açıldığında {n} MB'ı aşıyor.", cap >> 20);
        }
        // The empty final block lets expat report an unfinished document and rethrows anything
        // stored by the last block's handlers.
        feed({}, true);
    }

protected:
    virtual void start(std::string_view name, const Attributes& attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}

    // Only records the message. feed throws it as a WorkbookError once XML_Parse returns.
    void fail(const std::string& message) {
        error_ = message;
        XML_StopParser(parser_, XML_FALSE);
    }

private:
    static std::string_view local(const XML_Char* name) {
        std::string_view n(name);
        // A name without a namespace has no bar and stays whole, while "uri|sheet" gives "sheet".
        const auto bar = n.rfind('|');
        return bar == std::string_view::npos ? n : n.substr(bar + 1);
    }
    static void on_start(void* self, const XML_Char* name, const XML_Char** attrs) {
        auto* reader = static_cast<XmlReader*>(self);
        Attributes attributes;
        // attrs is a null-terminated array of name and value pairs. Attribute names lose their
        // namespace too, so r:id is looked up as "id". Of two attributes with the same local name,
        // emplace keeps the first.
        for (int i = 0; attrs[i] != nullptr; i += 2) attributes.emplace(local(attrs[i]), attrs[i + 1]);
        reader->guard([&] { reader->start(local(name), attributes); });
    }
    static void on_end(void* self, const XML_Char* name) {
        auto* reader = static_cast<XmlReader*>(self);
        reader->guard([&] { reader->end(local(name)); });
    }
    static void on_text(void* self, const XML_Char* data, int length) {
        auto* reader = static_cast<XmlReader*>(self);
        reader->guard([&] { reader->text(std::string_view(data, static_cast<std::size_t>(length))); });
    }
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<XmlReader*>(self)->fail("document type declarations are not accepted");
    }
    static void on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
        static_cast<XmlReader*>(self)->fail("entity declarations are not accepted");
    }

    // Exceptions must not cross expat's C frames: keep the first and stop. The reader's own failures
    // name the member; anything else (a caller's handler stopping the read) passes on unchanged.
    template <typename Fn>
    void guard(Fn&& fn) {
        // Once one failure is held, later callbacks do nothing, so the first failure is the one
        // reported.
        if (!error_.empty() || foreign_) return;
        try {
            fn();
        } catch (const std::exception& e) {
            // A limit's text is for the user: it passes on unchanged, like a caller's exception.
            if (dynamic_cast<const WorkbookError*>(&e) == nullptr ||
                dynamic_cast<const WorkbookLimitError*>(&e) != nullptr) {
                foreign_ = std::current_exception();
                XML_StopParser(parser_, XML_FALSE);
            } else {
                // Any other WorkbookError, such as a bad cell reference, becomes the stored
                // message and comes back from feed with the member name in front.
                fail(e.what());
            }
        } catch (...) {
            foreign_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void feed(std::string_view block, bool final) {
        // An exception from an earlier block is rethrown before more input reaches the stopped
        // parser.
        if (foreign_) std::rethrow_exception(foreign_);
        if (!error_.empty()) throw WorkbookError(member_ + ": " + error_);
        const auto status =
            XML_Parse(parser_, block.data(), static_cast<int>(block.size()), final ? XML_TRUE : XML_FALSE);
        // A held exception takes priority over the status, since stopping the parser makes
        // XML_Parse fail.
        if (foreign_) std::rethrow_exception(foreign_);
        if (status != XML_STATUS_OK) {
            // A message from fail() wins over expat's own error, which after XML_StopParser would
            // only report an abort.
            if (error_.empty()) {
                error_ = std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                         std::to_string(XML_GetCurrentLineNumber(parser_));
            }
            throw WorkbookError(member_ + ": " + error_);
        }
    }

    XML_Parser parser_;
    // An empty error_ means no failure so far.
    std::string error_;
    // An exception to rethrow exactly as it was thrown.
    std::exception_ptr foreign_;
    std::string member_;
};

// --- package parts -----------------------------------------------------------------------------------

struct Relationship {
    std::string type;    // the last segment of the type URI ("worksheet", "sharedStrings", ...)
    std::string target;  // resolved member name
};

// Resolves a relationship target against the folder of the part that holds it.
std::string resolve(std::string_view base_dir, std::string_view target) {
    // A leading slash makes the target absolute within the package. Otherwise the target is joined
    // to base_dir, which is empty or ends with a slash.
    std::string path = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // ".." drops the last kept segment and is ignored when none is left, so "xl/" with
        // "../docProps/app.xml" gives "docProps/app.xml".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

class RelsReader final : public XmlReader {
public:
    explicit RelsReader(std::string base_dir) : base_dir_(std::move(base_dir)) {}
    // Keyed by relationship Id; a repeated Id keeps the last entry.
    std::map<std::string, Relationship> rels;

private:
    void start(std::string_view name, const Attributes& a) override {
        if (name != "Relationship") return;
        const auto id = a.find("Id"), type = a.find("Type"), target = a.find("Target");
        // A relationship without an Id or Target is ignored; a missing Type gives an empty kind.
        if (id == a.end() || target == a.end()) return;
        std::string kind = type == a.end() ? "" : type->second;
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept.
        kind = kind.substr(kind.rfind('/') + 1);
        rels[id->second] = {kind, resolve(base_dir_, target->second)};
    }
    void end(std::string_view) override {}
    std::string base_dir_;
};

struct WorkbookInfo {
    std::vector<std::string> sheet_ids;    // relationship ids in sheet order
    std::vector<std::string> sheet_names;  // their titles
    // Index of the active tab, 0 unless the first workbookView names another. read_active_sheet
    // checks it against the sheet count.
    std::size_t active = 0;
    bool date1904 = false;
};

class WorkbookReader final : public XmlReader {
public:
    WorkbookInfo info;

private:
    void start(std::string_view name, const Attributes& a) override {
        if (name == "sheet") {
            const auto id = a.find("id");
            const auto title = a.find("name");
            info.sheet_ids.push_back(id == a.end() ? "" : id->second);
            info.sheet_names.push_back(title == a.end() ? "" : title->second);
        } else if (name == "workbookView" && !seen_view_) {
            seen_view_ = true;
            if (const auto tab = a.find("activeTab"); tab != a.end()) {
                std::size_t value = 0;
                const auto& t = tab->second;
                // A value that does not parse leaves the tab at 0.
                if (std::from_chars(t.data(), t.data() + t.size(), value).ec == std::errc()) info.active = value;
            }
        } else if (name == "workbookPr") {
            // "1" or "true" selects the 1904 system; any other value clears it.
            if (const auto d = a.find("date1904"); d != a.end()) info.date1904 = d->second == "1" || d->second == "true";
        }
    }
    void end(std::string_view) override {}
    bool seen_view_ = false;
};

// Text values may carry _xHHHH_ escapes for characters XML cannot hold.
std::string unescape_ooxml(std::string_view text) {
    // A quick return when no escape can be present.
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // An escape is 7 characters: '_', 'x', four hex digits and '_'. For example, "_x000D_"
        // becomes U+000D.
        if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned value = 0;
            const auto digits = text.substr(i + 2, 4);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + 4, value, 16);
            // All four characters must be hex digits; otherwise the underscore is copied as text.
            if (ec == std::errc() && end == digits.data() + 4) {
                pytext::append_utf8(out, static_cast<char32_t>(value));
                i += 7;
                continue;
            }
        }
        // Anything else is copied byte for byte.
        out += text[i++];
    }
    return out;
}

// Shared strings: the text of each <si>, runs joined, phonetic hints left out.
class SharedStringsReader final : public XmlReader {
public:
    // Holds the limits by reference, so they must outlive the reader.
    explicit SharedStringsReader(const XlsxLimits& limits) : limits_(limits) {}
    std::vector<std::string> strings;

private:
    void start(std::string_view name, const Attributes&) override {
        if (name == "si") {
            // Checked as each <si> opens, so the error comes with the first string past the limit.
            if (strings.size() >= limits_.max_shared_strings) throw too_many_shared_strings(limits_.max_shared_strings);
            in_si_ = true;
            current_.clear();
        } else if (name == "rPh") {
            // A nesting count, so text anywhere inside a phonetic run is skipped.
            ++phonetic_;
        } else if (name == "t" && in_si_ && phonetic_ == 0) {
            in_t_ = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            // Escapes are decoded after the runs are joined, so an escape split across two runs is
            // still decoded.
            strings.push_back(unescape_ooxml(current_));
            in_si_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "t") {
            in_t_ = false;
        }
    }
    void text(std::string_view data) override {
        if (!in_t_) return;
        // Counts the raw text of every string in the member, before unescaping. The member limit
        // gives a plain error; the text limit gives the message the user sees.
        total_ += data.size();
        if (total_ > limits_.max_member_bytes) throw WorkbookError("shared strings larger than allowed");
        if (total_ > limits_.max_text_bytes) throw too_much_text(limits_.max_text_bytes);
        current_.append(data);
    }
    const XlsxLimits& limits_;
    std::uint64_t total_ = 0;
    bool in_si_ = false;
    bool in_t_ = false;
    int phonetic_ = 0;
    std::string current_;
};

// Which cell styles show numbers as dates or times.
bool date_format_code(std::string_view code) {
    // Quoted text, bracketed sections (colours, conditions, elapsed time aside) and escaped characters
    // do not count.
    std::string plain;
    // Inside double quotes, everything up to the closing quote is literal text.
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            // A bracketed section is skipped whole, and a bracket that never closes ends the scan.
            const auto close = code.find(']', i);
            if (close == std::string_view::npos) break;
            i = close;
        } else {
            plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (plain == "general") return false;
    // Any remaining d, m, y, h or s marks a date or time: "yyyy-mm-dd" and "h:mm" do, "0.00" and
    // "#,##0" do not.
    return plain.find_first_of("dmyhs") != std::string::npos;
}

class StylesReader final : public XmlReader {
public:
    // Indexed by each xf's position in cellXfs, which is what a cell's s attribute refers to.
    std::vector<bool> date_styles;  // by cell style index

private:
    void start(std::string_view name, const Attributes& a) override {
        if (name == "numFmt") {
            const auto id = a.find("numFmtId"), code = a.find("formatCode");
            // Custom formats keyed by the text of their numFmtId.
            if (id != a.end() && code != a.end()) custom_[id->second] = code->second;
        } else if (name == "cellXfs") {
            in_xfs_ = true;
        } else if (name == "xf" && in_xfs_) {
            const auto id = a.find("numFmtId");
            // An xf without a numFmtId is not a date style.
            date_styles.push_back(id != a.end() && is_date(id->second));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") in_xfs_ = false;
    }
    bool is_date(const std::string& id) const {
        // Custom codes are looked up first, so a custom format that reuses a built-in id is judged
        // by its own code.
        if (const auto it = custom_.find(id); it != custom_.end()) return date_format_code(it->second);
        int n = -1;
        std::from_chars(id.data(), id.data() + id.size(), n);
        // Built-in ids 14 to 22 and 45 to 47 are the date and time formats. An id that does not
        // parse stays -1 and is no date.
        return (n >= 14 && n <= 22) || (n >= 45 && n <= 47);
    }
    std::map<std::string, std::string> custom_;
    bool in_xfs_ = false;
};

// --- values ------------------------------------------------------------------------------------------

std::string two(int v) {
    char buf[8];
    // Two digits with a leading zero, so 7 gives "07".
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// A date serial number as text, the 1900 system's phantom 29 February included; nothing for a serial whose
// day lies outside the years 1 to 9999 (that cell is a plain number).
std::optional<std::string> serial_to_text(double value, bool date1904) {
    using namespace std::chrono;
    if (!(std::fabs(value) < 1e7)) return std::nullopt;  // far beyond the calendar either way; NaN too
    // Rounding to whole seconds first makes 0.75 exactly 64800 seconds.
    const auto total_seconds = static_cast<long long>(std::llround(value * 86400.0));
    long long days = total_seconds / 86400;
    long long seconds = total_seconds % 86400;
    // Floor division for negative serials: -0.25 gives -21600 seconds, which becomes 64800 seconds
    // (18:00:00) of day -1.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    const std::string clock = two(static_cast<int>(seconds / 3600)) + ":" + two(static_cast<int>(seconds / 60 % 60)) +
                              ":" + two(static_cast<int>(seconds % 60));
    // A serial in [0, 1) is a time of day alone, so 0.5 gives "12:00:00".
    if (value >= 0 && value < 1) return clock;
    sys_days epoch = date1904 ? sys_days(year{1904} / January / 1) : sys_days(year{1899} / December / 30);
    // Serials below 60 count one day further from 30 December 1899, so serial 1 gives 1900-01-01
    // and serial 61 gives 1900-03-01.
    if (!date1904 && value > 0 && value < 60) days += 1;
    const sys_days day = epoch + std::chrono::days(days);
    if (day < sys_days(year{1} / January / 1) || day > sys_days(year{9999} / December / 31)) return std::nullopt;
    const year_month_day ymd{day};
    char buf[32];
    // The date is followed by a space and then the clock.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u ", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf + clock;
}

// The text of an ISO date cell (t="d"): "2024-01-05T10:20:30Z" -> "2024-01-05 10:20:30".
std::string iso_to_text(std::string_view iso) {
    // Keeps the first 19 characters, "YYYY-MM-DDTHH:MM:SS", dropping fractions and zones. A date
    // of 10 characters gets midnight appended.
    std::string out(iso.substr(0, 19));
    if (out.size() > 10 && out[10] == 'T') out[10] = ' ';
    if (out.size() == 10) out += " 00:00:00";
    return out;
}

// One cell's value from its type, stored value, inline text and style.
Cell make_cell(const std::string& type, const std::string& value, const std::string& inline_text,
               std::size_t style, const std::vector<std::string>& strings, const std::vector<bool>& date_styles,
               bool date1904) {
    Cell cell;
    // An inline string takes its text from the <t> runs inside <is>, not from <v>.
    if (type == "inlineStr") {
        cell.kind = Cell::Kind::text;
        cell.text = unescape_ooxml(inline_text);
        return cell;
    }
    // A cell without a stored value comes back as constructed, with no kind set here.
    if (value.empty()) return cell;
    if (type == "s") {
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
        // The index must be all digits and lie within the shared strings; otherwise the read
        // fails.
        if (ec != std::errc() || end != value.data() + value.size() || index >= strings.size()) {
            throw WorkbookError("bad shared string index " + value);
        }
        cell.kind = Cell::Kind::text;
        cell.text = strings[index];
    } else if (type == "str") {
        cell.kind = Cell::Kind::text;
        cell.text = unescape_ooxml(value);
    } else if (type == "b") {
        cell.kind = Cell::Kind::boolean;
        cell.flag = value == "1" || value == "true";
    } else if (type == "e") {
        cell.kind = Cell::Kind::error;
        // An error value is kept as its written text.
        cell.text = value;
    } else if (type == "d") {
        cell.kind = Cell::Kind::date;
        cell.text = iso_to_text(value);
    } else {
        // Whitespace around a number empties v, so the parse below fails and the raw value is kept
        // as text.
        const std::string_view v = pytext::strip(value) == value ? std::string_view(value) : std::string_view();
        double number = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
        if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
            cell.kind = Cell::Kind::text;  // not a number after all: keep what is written
            cell.text = value;
            return cell;
        }
        // A style index beyond the styles read counts as no date style.
        if (style < date_styles.size() && date_styles[style]) {
            // A serial outside the calendar falls through and stays a plain number.
            if (std::optional<std::string> date = serial_to_text(number, date1904)) {
                cell.kind = Cell::Kind::date;
                cell.text = std::move(*date);
                return cell;
            }
        }
        cell.number = number;
        // "Real" is judged from the written text, not the value: "3.0" and "1e3" are real, "42" is
        // an integer.
        const bool real = v.find_first_of(".eE") != std::string_view::npos;
        cell.kind = real ? Cell::Kind::real : Cell::Kind::integer;
        if (!real) {
            // Integers keep every digit (no rounding through a double); leading zeros go.
            std::string_view digits = v;
            bool negative = false;
            if (digits.front() == '-' || digits.front() == '+') {
                negative = digits.front() == '-';
                digits.remove_prefix(1);
            }
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            // "007" gives "7", and "-000" gives "0" with no sign.
            cell.text = (negative && digits != "0" ? "-" : "") + std::string(digits);
        }
    }
    return cell;
}


// Column number of a cell reference such as "AB12" (1-based); 0 when it has no letters or lies past XFD.
std::size_t column_of(std::string_view ref) {
    std::size_t col = 0;
    for (std::size_t i = 0; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
        // A counts 1, Z 26, AA 27; "AB12" gives 1 * 26 + 2 = 28, and the digits end the loop.
        col = col * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        // XFD is column 16384; stopping there also keeps a long run of letters from overflowing.
        if (col > 16384) return 0;
    }
    return col;
}

// What both worksheet readers track inside one <c> element: which child is open, and the cell's type,
// style, value and inline text, turned into a Cell at its end.
class CellElement {
public:
    CellElement(const std::vector<std::string>& strings, const std::vector<bool>& date_styles, bool date1904)
        : strings_(strings), date_styles_(date_styles), date1904_(date1904) {}

    bool open() const { return in_c_; }

    // A <c> begins: forgets the previous cell and takes its type and style.
    void begin(const Attributes& a) {
        in_c_ = true;
        value_.clear();
        inline_.clear();
        // A cell without a t attribute is a number.
        type_ = "n";
        style_ = 0;
        if (const auto it = a.find("t"); it != a.end()) type_ = it->second;
        if (const auto it = a.find("s"); it != a.end()) {
            // A style that does not parse stays 0.
            std::from_chars(it->second.data(), it->second.data() + it->second.size(), style_);
        }
    }

    // An element inside the cell begins; phonetic runs inside inline strings are left out.
    void start(std::string_view name) {
        if (in_c_ && name == "v") {
            in_v_ = true;
        } else if (in_c_ && name == "is") {
            in_is_ = true;
        } else if (in_is_ && name == "rPh") {
            ++phonetic_;
        } else if (in_is_ && name == "t" && phonetic_ == 0) {
            in_t_ = true;
        }
    }

    // An element ends; true when it ended the cell.
    bool end(std::string_view name) {
        // Flags are cleared by element name at any depth; only </c> ends the cell.
        if (name == "v") {
            in_v_ = false;
        } else if (name == "t") {
            in_t_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "is") {
            in_is_ = false;
        } else if (name == "c" && in_c_) {
            in_c_ = false;
            return true;
        }
        return false;
    }

    void text(std::string_view data) {
        // expat may deliver text in pieces, so it is appended.
        if (in_v_) value_.append(data);
        if (in_t_) inline_.append(data);
    }

    // strings_ and date_styles_ are references, so those vectors must outlive the element.
    Cell cell() const { return make_cell(type_, value_, inline_, style_, strings_, date_styles_, date1904_); }

private:
    const std::vector<std::string>& strings_;
    const std::vector<bool>& date_styles_;
    bool date1904_;
    bool in_c_ = false, in_v_ = false, in_is_ = false, in_t_ = false;
    int phonetic_ = 0;
    std::string type_;
    std::size_t style_ = 0;
    std::string value_;
    std::string inline_;
};

// The number a <row> gives itself, or the one after `previous`.
std::size_t row_number(const Attributes& a, std::size_t previous) {
    // A row without r, or with an r that does not parse, is the one after previous.
    std::size_t r = previous + 1;
    if (const auto it = a.find("r"); it != a.end()) {
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), r);
    }
    // 1048576 is the largest row number a worksheet allows.
    if (r == 0 || r > 1048576) throw WorkbookError("row number out of range");
    return r;
}

// The cell, row and column limits of a read, with the texts the user sees when a file passes them.
class Bounds {
public:
    explicit Bounds(const XlsxLimits& limits) : limits_(limits) {}

    // A value stands in this 1-based column.
    void column(std::size_t col) const {
        // Checks the column only; columns are not counted.
        if (col > limits_.max_columns) throw limit_error("Dosya {n} sütundan fazla içeriyor.", limits_.max_columns);
    }
    // Another row holds a value.
    void row() {
        // Callers call this once for each row that holds a value.
        if (++rows_ > limits_.max_rows) throw limit_error("Dosya {n} satırdan fazla içeriyor.", limits_.max_rows);
    }
    // Another cell holds a value, with this text.
    void cell(const Cell& cell) {
        if (++cells_ > limits_.max_cells) throw too_many_cells(limits_.max_cells);
        // Text bytes add up over every cell that passes through this Bounds. read_sheet_rows uses
        // one Bounds for all sheets, so there the limits cover the workbook as a whole.
        text_bytes_ += cell.text.size();
        if (text_bytes_ > limits_.max_text_bytes) throw too_much_text(limits_.max_text_bytes);
    }

private:
    const XlsxLimits& limits_;
    std::uint64_t rows_ = 0;
    std::uint64_t cells_ = 0;
    std::uint64_t text_bytes_ = 0;
};

// Puts a row's cells in column order, the last of two cells in one column winning; rows are written in
// order, so this rarely has anything to do.
void order_cells(std::vector<Cell>& cells) {
    bool ascending = true;
    // Cells strictly ascending by column need nothing. Two cells in one column break this test, so
    // they get merged below.
    for (std::size_t i = 1; i < cells.size() && ascending; ++i) ascending = cells[i - 1].column < cells[i].column;
    if (ascending) return;
    // The stable sort keeps document order within a column, so the merge keeps the later cell.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.column < b.column; });
    std::vector<Cell> out;
    out.reserve(cells.size());
    for (Cell& cell : cells) {
        if (!out.empty() && out.back().column == cell.column) {
            out.back() = std::move(cell);
        } else {
            out.push_back(std::move(cell));
        }
    }
    cells = std::move(out);
}

class SheetReader final : public XmlReader {
public:
    SheetReader(const std::vector<std::string>& strings, const std::vector<bool>& date_styles, bool date1904,
                const XlsxLimits& limits)
        : cell_(strings, date_styles, date1904), bounds_(limits) {}

    Sheet take() {
        // The last row was never fitted, because no later row began after it.
        fit_last_row();
        // Late cells are merged before ordering, so order_cells can let them replace earlier cells
        // in the same column.
        if (!late_.empty()) merge_late();
        Sheet sheet;
        sheet.rows = std::move(rows_);
        for (SheetRow& row : sheet.rows) {
            order_cells(row.cells);
            // The width is one past the highest column. Every row holds at least one cell, because
            // a row is made only together with a cell.
            sheet.width = std::max(sheet.width, row.cells.back().column + 1);
        }
        return sheet;
    }

private:
    struct Entry {
        std::size_t row;
        Cell cell;
    };

    // A row's cells take no more room than they need once the row is done: a wide row's spare capacity would
    // otherwise stay for the whole read.
    void fit_last_row() {
        if (!rows_.empty() && rows_.back().cells.capacity() > rows_.back().cells.size()) rows_.back().cells.shrink_to_fit();
    }

    // Cells of rows already passed, in document order, go behind the cells their row had: a repeated cell then
    // keeps its last value, as in a sheet written in order.
    void merge_late() {
        // A stable sort by row, so cells of one row keep their document order.
        std::stable_sort(late_.begin(), late_.end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
        std::vector<SheetRow> merged;
        merged.reserve(rows_.size() + late_.size());
        auto row = rows_.begin();
        // Walks both lists in row order, copying rows_ entries up to each late row. A late row
        // that was never built gets a new row in its place.
        for (auto late = late_.begin(); late != late_.end();) {
            while (row != rows_.end() && row->number < late->row) merged.push_back(std::move(*row++));
            if (row != rows_.end() && row->number == late->row) {
                merged.push_back(std::move(*row++));
            } else {
                merged.push_back({late->row, {}});
            }
            // Every late cell of that row is appended after the row's existing cells.
            for (; late != late_.end() && late->row == merged.back().number; ++late)
                merged.back().cells.push_back(std::move(late->cell));
        }
        while (row != rows_.end()) merged.push_back(std::move(*row++));
        late_.clear();
        late_.shrink_to_fit();
        rows_ = std::move(merged);
        rows_.shrink_to_fit();
    }

    // "AB12" gives (12, 28). Letters past XFD, missing or trailing characters, or a row out of
    // range give nothing.
    static std::optional<std::pair<std::size_t, std::size_t>> parse_ref(std::string_view ref) {
        const std::size_t col = column_of(ref);
        std::size_t i = 0;
        while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
        std::size_t row = 0;
        const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
        if (col == 0 || ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > 1048576) {
            return std::nullopt;
        }
        return std::make_pair(row, col);
    }

    void start(std::string_view name, const Attributes& a) override {
        if (name == "row") {
            // A new row resets the column counter, so a cell without r takes the next column.
            row_ = row_number(a, row_);
            col_ = 0;
        } else if (name == "c") {
            cell_.begin(a);
            std::size_t c = col_ + 1;
            if (const auto it = a.find("r"); it != a.end()) {
                const auto ref = parse_ref(it->second);
                if (!ref) throw WorkbookError("bad cell reference " + it->second);
                c = ref->second;
                // A cell's own reference sets the row, so a cell naming another row is filed under
                // that row.
                row_ = ref->first;
            }
            col_ = c;
        } else {
            cell_.start(name);
        }
    }

    void end(std::string_view name) override {
        if (!cell_.end(name)) return;
        Cell cell = cell_.cell();
        // Empty cells count against no limit and take no place.
        if (cell.kind == Cell::Kind::empty) return;
        bounds_.cell(cell);
        // A cell before any <row> and without a reference goes to row 1.
        if (row_ == 0) row_ = 1;
        bounds_.column(col_);
        // A row is counted when the row number changes from one cell with a value to the next.
        if (row_ != counted_row_) {
            bounds_.row();
            counted_row_ = row_;
        }
        // Cell::column is 0-based, while col_ is 1-based.
        cell.column = col_ - 1;
        // Rows come in order in every workbook a program writes, so a row is built as its cells come; a cell
        // of a row already passed waits for the end.
        if (rows_.empty() || rows_.back().number < row_) {
            fit_last_row();
            rows_.push_back({row_, {}});
        }
        if (rows_.back().number == row_) {
            rows_.back().cells.push_back(std::move(cell));
        } else {
            // The row was already passed; the cell waits in late_ until take().
            late_.push_back({row_, std::move(cell)});
        }
    }

    void text(std::string_view data) override { cell_.text(data); }

    CellElement cell_;
    Bounds bounds_;
    std::vector<SheetRow> rows_;
    std::vector<Entry> late_;
    // The current 1-based row, 0 before any.
    std::size_t row_ = 0;
    std::size_t col_ = 0;
    // The last row counted in bounds_.
    std::size_t counted_row_ = 0;
};


// A worksheet read row by row: each row is handed on at its end and forgotten.
class SheetRowStream final : public XmlReader {
public:
    using Sink = std::function<void(std::vector<Cell>&)>;
    // bounds and sink are held by reference for the reader's life. The shared Bounds carries
    // counts from one sheet to the next.
    SheetRowStream(const std::vector<std::string>& strings, const std::vector<bool>& date_styles, bool date1904,
                   Bounds& bounds, const Sink& sink)
        : cell_(strings, date_styles, date1904), bounds_(bounds), sink_(sink) {}

private:
    void start(std::string_view name, const Attributes& a) override {
        if (name == "row") {
            // With last_row_ 2 and r 5, rows 3 and 4 are sent empty below, and the row's end makes
            // last_row_ 5. An r at or below last_row_ sends nothing, and the row counts as
            // last_row_ + 1.
            const std::size_t r = row_number(a, last_row_);
            // Rows the sheet leaves out are empty rows; a row number out of order just follows on.
            for (std::vector<Cell> empty; last_row_ + 1 < r; ++last_row_) sink_(empty);
            row_.clear();
            col_ = 0;
            in_row_ = true;
        } else if (name == "c" && in_row_) {
            cell_.begin(a);
            std::size_t c = col_ + 1;
            if (const auto it = a.find("r"); it != a.end()) {
                // Only the letters of a reference count here; its digits are not read.
                c = column_of(it->second);
                if (c == 0) throw WorkbookError("bad cell reference " + it->second);
            }
            col_ = c;
        } else {
            cell_.start(name);
        }
    }

    void end(std::string_view name) override {
        if (cell_.end(name)) {
            Cell cell = cell_.cell();
            if (cell.kind == Cell::Kind::empty) return;
            bounds_.cell(cell);
            bounds_.column(col_);
            // The first cell with a value in a row counts that row.
            if (row_.empty()) bounds_.row();
            cell.column = col_ - 1;
            row_.push_back(std::move(cell));
        } else if (name == "row" && in_row_) {
            // At a row's end its cells are ordered and handed on, then cleared. The sink may move
            // from them.
            in_row_ = false;
            ++last_row_;
            order_cells(row_);
            sink_(row_);
            row_.clear();
        }
    }

    void text(std::string_view data) override { cell_.text(data); }

    CellElement cell_;
    Bounds& bounds_;
    const Sink& sink_;
    std::vector<Cell> row_;
    std::size_t last_row_ = 0;
    std::size_t col_ = 0;
    bool in_row_ = false;
};

std::string folder_of(const std::string& member) {
    const auto slash = member.rfind('/');
    // "xl/workbook.xml" gives "xl/"; a name without a slash gives "".
    return slash == std::string::npos ? std::string() : member.substr(0, slash + 1);
}

std::string rels_of(const std::string& member) {
    const auto slash = member.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : member.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? member : member.substr(slash + 1);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and "" gives "_rels/.rels", the
    // package's own relationships.
    return dir + "_rels/" + file + ".rels";
}

std::map<std::string, Relationship> read_rels(const zip_archive::Archive& archive, const std::string& part,
                                              const XlsxLimits& limits) {
    const std::string member = rels_of(part);
    const auto index = archive.find(member);
    // A part without a relationships member has no relationships.
    if (index < 0) return {};
    // Targets resolve against the folder of the described part, not the folder of the .rels file.
    RelsReader reader(folder_of(part));
    reader.parse_member(archive, static_cast<std::uint64_t>(index), limits.max_member_bytes, member);
    return std::move(reader.rels);
}

}  // namespace

namespace {

// A workbook opened for reading: its sheets, relationships, shared strings and date styles.
struct OpenWorkbook {
    explicit OpenWorkbook(const std::filesystem::path& path) : archive(path) {}
    zip_archive::Archive archive;
    WorkbookInfo info;
    std::map<std::string, Relationship> rels;
    std::vector<std::string> strings;
    std::vector<bool> date_styles;

    void load(const XlsxLimits& limits) {
        // The default is used when the package relationships name no officeDocument.
        std::string workbook = "xl/workbook.xml";
        for (const auto& [id, rel] : read_rels(archive, "", limits)) {
            if (rel.type == "officeDocument") workbook = rel.target;
        }
        const auto workbook_index = archive.find(workbook);
        if (workbook_index < 0) throw WorkbookError("not an xlsx workbook: " + workbook + " is missing");
        WorkbookReader book;
        book.parse_member(archive, static_cast<std::uint64_t>(workbook_index), limits.max_member_bytes, workbook);
        info = std::move(book.info);
        // The workbook's relationships map sheet ids to worksheet members and lead to the shared
        // strings and styles.
        rels = read_rels(archive, workbook, limits);
        // Shared strings and styles are read before any sheet, because make_cell needs them. A
        // listed part missing from the archive is skipped and leaves its vector empty.
        for (const auto& [id, rel] : rels) {
            const auto index = archive.find(rel.target);
            if (index < 0) continue;
            if (rel.type == "sharedStrings") {
                SharedStringsReader reader(limits);
                reader.parse_member(archive, static_cast<std::uint64_t>(index), limits.max_member_bytes, rel.target);
                strings = std::move(reader.strings);
            } else if (rel.type == "styles") {
                StylesReader reader;
                reader.parse_member(archive, static_cast<std::uint64_t>(index), limits.max_member_bytes, rel.target);
                date_styles = std::move(reader.date_styles);
            }
        }
    }

    // The worksheet member of sheet i, or -1 for a sheet that is no worksheet (a chart sheet).
    std::int64_t worksheet(std::size_t i, std::string* member) const {
        // i must be below info.sheet_ids.size(); both callers keep to that.
        const auto rel = rels.find(info.sheet_ids[i]);
        // A sheet with no relationship, or one of another type, gives -1.
        if (rel == rels.end() || rel->second.type != "worksheet") return -1;
        const auto index = archive.find(rel->second.target);
        // A worksheet that is listed but missing from the archive means the file is damaged.
        if (index < 0) throw WorkbookError("damaged workbook: " + rel->second.target + " is missing");
        *member = rel->second.target;
        return index;
    }
};

}  // namespace

Sheet read_active_sheet(const std::filesystem::path& path, const XlsxLimits& limits) {
    try {
        OpenWorkbook book(path);
        book.load(limits);
        // An active tab beyond the sheet list gives an empty Sheet.
        if (book.info.active >= book.info.sheet_ids.size()) return {};
        std::string member;
        const auto index = book.worksheet(book.info.active, &member);
        // An active sheet that is not a worksheet also gives an empty Sheet.
        if (index < 0) return {};
        SheetReader reader(book.strings, book.date_styles, book.info.date1904, limits);
        reader.parse_member(book.archive, static_cast<std::uint64_t>(index), limits.max_member_bytes, member);
        return reader.take();
    } catch (const zip_archive::Error& e) {
        // Archive errors are rethrown as WorkbookError, keeping their message.
        throw WorkbookError(e.what());
    }
}

void read_sheet_rows(const std::filesystem::path& path, const SheetRowHandlers& handlers, const XlsxLimits& limits) {
    try {
        OpenWorkbook book(path);
        book.load(limits);
        // One Bounds for all sheets, so the limits count across the whole workbook.
        Bounds bounds(limits);
        // Reused for every row, so its capacity carries over.
        std::vector<Cell> padded;
        const SheetRowStream::Sink sink = [&](std::vector<Cell>& cells) {
            if (handlers.row) {
                // Padded from a copy: the sparse handler below may still move from the row.
                padded.clear();
                // The padded row reaches the last cell's column; each gap is a cell with only its
                // column set.
                if (!cells.empty()) padded.resize(cells.back().column + 1);
                for (std::size_t i = 0; i < padded.size(); ++i) padded[i].column = i;
                for (const Cell& cell : cells) padded[cell.column] = cell;
                handlers.row(padded);
            }
            if (handlers.cells) handlers.cells(cells);
        };
        for (std::size_t i = 0; i < book.info.sheet_ids.size(); ++i) {
            std::string member;
            const auto index = book.worksheet(i, &member);
            if (index < 0) continue;
            // begin_sheet returning false skips the sheet unread, and end_sheet is called only for
            // sheets that were read. Non-worksheets reach neither handler.
            if (handlers.begin_sheet && !handlers.begin_sheet(book.info.sheet_names[i])) continue;
            // A fresh reader per sheet, so row numbering starts over.
            SheetRowStream reader(book.strings, book.date_styles, book.info.date1904, bounds, sink);
            reader.parse_member(book.archive, static_cast<std::uint64_t>(index), limits.max_member_bytes, member);
            if (handlers.end_sheet) handlers.end_sheet();
        }
    } catch (const zip_archive::Error& e) {
        throw WorkbookError(e.what());
    }
}

std::string cell_text(const Cell& cell) {
    // Whole-valued reals print without a fraction or exponent: 3.0 gives "3", 1e20 gives
    // "100000000000000000000". The 400-byte buffer holds the longest %.0f of a finite double.
    if (cell.kind == Cell::Kind::real && std::isfinite(cell.number) && std::floor(cell.number) == cell.number) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", cell.number);
        // Negative zero prints as "0".
        return std::string(buf) == "-0" ? "0" : buf;
    }
    return cell_header_text(cell);
}

// Moves the stored text out for the kinds whose result is that text; the other kinds are computed
// from their number or flag.
std::string cell_text(Cell&& cell) {
    switch (cell.kind) {
        case Cell::Kind::empty:
        case Cell::Kind::real:
        // std::as_const selects the const reference overload instead of this one.
        case Cell::Kind::boolean: return cell_text(std::as_const(cell));
        default: return std::move(cell.text);
    }
}

// Reals go through pyjson::float_repr and booleans become "True" or "False". Every other kind
// returns its stored text.
std::string cell_header_text(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::empty: return {};
        case Cell::Kind::real: return pyjson::float_repr(cell.number);
        case Cell::Kind::boolean: return cell.flag ? "True" : "False";
        default: return cell.text;
    }
}

}  // namespace qv::file_importer
