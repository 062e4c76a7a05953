/*
 * Turns one listing file into a FileKeys result. read_file picks a reader by extension: workbook,
 * XML or delimited text. Each reader counts rows through a shared Ticker for cancel and progress.
 * Workbook and text rows pass through a ColumnScan, which finds the key column by header or by
 * sampled values. A failure inside a reader is thrown as a FileProblem and caught once in
 * read_file, which turns it into translated error text and clears the keys. The rows and keyless
 * counts gather in the same FileKeys across all sheets of a workbook.
 */
#include "app/key_files/key_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_set>

#include "app/biz_key/biz_key.h"
#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/file_importer/csv_reader.h"
#include "app/file_importer/text_decoder.h"
#include "app/file_importer/xlsx_reader.h"
#include "app/file_importer/xml_stream.h"
#include "app/folds/folds.h"

namespace qv::key_files {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTickEvery = 2000;
// Without a header match, up to this many non-blank rows are held before decide() picks columns by
// value. A shorter stream is decided at finish().
constexpr std::size_t kSampleRows = 200;
// Leaf XML text of this many code points or more is ignored as a key candidate.
constexpr std::size_t kMaxXmlText = 4000;  // code points
// Each read step of a text file appends up to 1 MiB of raw bytes to what is still undecoded.
constexpr std::size_t kBlockBytes = 1 << 20;

constexpr std::string_view kNotFound = "Dosya bulunamadı.";
constexpr std::string_view kUnsupported = "Bu dosya türü desteklenmiyor (Excel .xlsx, XML ya da CSV seçin).";
constexpr std::string_view kLocked =
    "Dosya başka bir programda açık ya da erişim izni yok. Kapatıp tekrar deneyin.";
constexpr std::string_view kPassword =
    "Dosya parolalı ya da eski Excel (.xls) biçiminde. Parolayı kaldırıp .xlsx olarak kaydedin.";
constexpr std::string_view kDamaged = "Dosya bozuk ya da okunamıyor.";
constexpr std::string_view kNoColumn =
    "Bu dosyada işletme kimliği (Place ID) ya da Google Maps bağlantısı sütunu bulunamadı. Bu programın "
    "Excel/XML çıktısını ya da bu sütunlardan birini içeren bir dosya seçin.";

// Headers are compared only after folds::header_fold, so these names and CID_HEADERS are folded
// once in folded() before use. A name in both lists counts as a cid column, because that set is
// tried first.
constexpr std::array<std::string_view, 25> KEY_HEADERS = {
    "place_id", "place id", "placeid", "google place id", "place", "google maps", "google_maps",
    "google maps link", "google_maps_link", "google maps url", "google maps bağlantısı", "maps link", "maps url",
    "maps", "link", "url", "harita", "harita linki", "harita bağlantısı", "google harita", "google haritalar",
    "google harita linki", "data_id", "feature id", "google id"};
constexpr std::array<std::string_view, 3> CID_HEADERS = {"cid", "ludocid", "google cid"};

// Returns the folded cid names when cid is true, else the folded key names. Both sets are built on
// the first call and shared from then on.
const std::unordered_set<std::string>& folded(bool cid) {
    static const auto build = [](const auto& names) {
        std::unordered_set<std::string> out;
        for (const auto name : names) out.insert(folds::header_fold(name));
        return out;
    };
    static const std::unordered_set<std::string> keys = build(KEY_HEADERS), cids = build(CID_HEADERS);
    return cid ? cids : keys;
}

// A failure whose text is the file's result: a fixed text to translate, or one already translated.
struct FileProblem {
    // An empty fixed text with a non-empty translated text means the message is shown as it is;
    // read_file prefers translated whenever it is not empty.
    explicit FileProblem(std::string_view fixed, std::string said = {}) : text(fixed), translated(std::move(said)) {}
    std::string_view text;
    std::string translated;
};

// A row's cells that hold text, trimmed, with their 0-based columns in column order.
using Cells = std::vector<std::pair<std::size_t, std::string>>;

// Counts taken rows; asks the cancel probe and reports progress every 2,000.
class Ticker {
public:
    Ticker(const Progress& progress, const CancelProbe& cancel) : progress_(progress), cancel_(cancel) {}
    void tick() {
        ++count_;
        // With kTickEvery at 2000, cancel and progress run on counts 2000, 4000 and so on.
        // Cancellation is checked first, so a cancelled read reports no progress for that step.
        if (count_ % kTickEvery != 0) return;
        if (cancel_ && cancel_()) throw KeyFilesCancelled();
        if (progress_) progress_(count_);
    }

private:
    // These are held by reference. The Ticker lives only within read_file, so the caller's objects
    // outlive it.
    const Progress& progress_;
    const CancelProbe& cancel_;
    std::int64_t count_ = 0;
};

// Key-column detection over one stream of rows (a worksheet or a text file).
class ColumnScan {
public:
    ColumnScan(FileKeys& out, Ticker& ticker) : out_(out), ticker_(ticker) {}

    // A row given as (column, text) pairs in column order; blank cells may be among them.
    void row(Cells cells) {
        // Cells that are blank after stripping are dropped, so a row of only blanks is not
        // counted, not ticked and not tried as the header.
        for (auto& cell : cells) cell.second = pytext::strip(cell.second);
        std::erase_if(cells, [](const auto& cell) { return cell.second.empty(); });
        if (cells.empty()) return;
        ticker_.tick();
        // Once the columns are fixed, each further non-blank row is counted and looked up
        // directly.
        if (decided_) {
            take(cells);
            return;
        }
        // Only the first non-blank row is tried as a header. A match in any of its cells decides
        // the columns at once, and that header row is not counted in rows.
        if (!header_seen_) {
            header_seen_ = true;
            for (const auto& [i, text] : cells) {
                const std::string name = folds::header_fold(text);
                if (name.empty()) continue;
                // Cid names are tried first and give digits columns, whose values biz_key reads
                // with its digits flag set.
                if (folded(true).count(name)) {
                    columns_.push_back({i, true});
                } else if (folded(false).count(name)) {
                    columns_.push_back({i, false});
                }
            }
            if (!columns_.empty()) {
                decided_ = true;
                return;
            }
        }
        // Without a header match, the first row is kept as a sample too, since it may be a header
        // with unknown names or already a data row.
        samples_.push_back(std::move(cells));
        if (samples_.size() >= kSampleRows) decide();
    }

    // The end of the stream; true when a key column was found.
    bool finish() {
        if (!decided_) decide();
        return !columns_.empty();
    }

private:
    struct Column {
        std::size_t index;
        bool digits;
    };

    // Picks columns by value: each column in which biz_key finds a key in any sample, each with
    // digits false. It then counts the held samples through take. Example: keys found in columns 3
    // and 1 give columns {1, 3} after sort and unique. If no column qualifies, the samples are
    // dropped uncounted and finish reports no key column.
    void decide() {
        decided_ = true;
        // Every column in which some sample gives a key, in column order; the samples' cells, not the
        // width of the widest one, decide the work.
        std::vector<std::size_t> found;
        for (const auto& sample : samples_) {
            for (const auto& [i, text] : sample) {
                if (biz_key::biz_key(std::string_view(text), false)) found.push_back(i);
            }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const std::size_t i : found) columns_.push_back({i, false});
        std::vector<Cells> samples = std::move(samples_);
        samples_.clear();
        if (columns_.empty()) return;
        // Only the first sample can be skipped as a header, and only when no chosen column gives
        // it a key. Later samples without a key are counted as keyless.
        for (std::size_t r = 0; r < samples.size(); ++r) {
            if (r == 0 && !key_of(samples[r])) continue;  // a header row
            take(samples[r]);
        }
    }

    // Tries the chosen columns in order and returns the first key found. lower_bound relies on the
    // cells being in column order, as row() expects. Example: with columns 1 and 3 and cells at
    // columns 0, 3 and 5, column 1 is absent and the key comes from the cell at column 3.
    biz_key::Key key_of(const Cells& cells) const {
        for (const Column& c : columns_) {
            const auto cell = std::lower_bound(cells.begin(), cells.end(), c.index,
                                               [](const auto& cell, std::size_t col) { return cell.first < col; });
            if (cell == cells.end() || cell->first != c.index) continue;
            if (auto key = biz_key::biz_key(std::string_view(cell->second), c.digits)) return key;
        }
        return std::nullopt;
    }

    // Each taken row adds to rows. Duplicate keys across rows or sheets collapse in the set, while
    // keyless counts rows with no key in any chosen column.
    void take(const Cells& cells) {
        ++out_.rows;
        if (const auto key = key_of(cells)) {
            out_.keys.insert(*key);
        } else {
            ++out_.keyless;
        }
    }

    FileKeys& out_;
    Ticker& ticker_;
    bool header_seen_ = false;
    bool decided_ = false;
    std::vector<Column> columns_;
    std::vector<Cells> samples_;
};

// Example: Report.XLSX gives xlsx. A name without a dot gives an empty extension, which read_file
// rejects as unsupported. Only ASCII letters are lowered.
std::string lower_ext(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The file's first bytes, or the problem that kept it closed.
std::string head_bytes(const fs::path& path, std::size_t n) {
    // Opening first turns errno into the not-found, locked or damaged text, so every reader
    // reports a file it cannot open the same way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string_view text = detail::open_error_text(errno);
        throw FileProblem{text};
    }
    std::string out(n, '\0');
    const ssize_t got = ::read(fd, out.data(), n);
    ::close(fd);
    // A failed read gives an empty result rather than an error, and the caller then sees too few
    // bytes.
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// Returns true when at least one sheet had a key column. Sheets whose stripped, case-folded title
// starts with yorumlar are skipped entirely.
bool read_workbook(const fs::path& path, FileKeys& out, Ticker& ticker) {
    const std::string head = head_bytes(path, 8);
    // A head matching these four bytes gets the password or old-format text. Anything not starting
    // with PK, the signature of zip archives such as xlsx, is reported as damaged.
    if (head.size() >= 4 && head.compare(0, 4, "\xD0\xCF\x11\xE0") == 0) throw FileProblem{kPassword};
    if (!head.starts_with("PK")) throw FileProblem{kDamaged};
    bool usable = false;
    std::optional<ColumnScan> scan;
    file_importer::SheetRowHandlers handlers;
    handlers.begin_sheet = [&](const std::string& title) {
        if (pytext::casefold(pytext::strip(title)).starts_with("yorumlar")) return false;
        // Each sheet gets a fresh ColumnScan, so column detection restarts per sheet while the
        // counts go to the same FileKeys.
        scan.emplace(out, ticker);
        return true;
    };
    handlers.cells = [&](std::vector<file_importer::Cell>& cells) {
        Cells texts;
        texts.reserve(cells.size());
        for (const auto& cell : cells) texts.emplace_back(cell.column, file_importer::cell_text(cell));
        scan->row(std::move(texts));
    };
    handlers.end_sheet = [&] {
        // finish decides sheets that never filled their samples. reset drops the scan before the
        // next sheet begins.
        if (scan && scan->finish()) usable = true;
        scan.reset();
    };
    try {
        file_importer::read_sheet_rows(path, handlers);
    } catch (const file_importer::WorkbookLimitError& e) {
        throw FileProblem{{}, e.what()};
    } catch (const file_importer::WorkbookError&) {
        throw FileProblem{kDamaged};
    }
    return usable;
}

// Counts each isletme element, matched case-insensitively, as one row keyed by the first key found
// inside it. A key in a leaf outside any such element counts as a row of its own. depth counts the
// open isletme elements, and a nested start resets the pending key.
bool read_xml(const fs::path& path, FileKeys& out, Ticker& ticker) {
    // Called only for its open check, so a file that cannot be opened fails with the errno text
    // before parsing.
    head_bytes(path, 1);
    bool used = false;
    std::size_t depth = 0;
    biz_key::Key item_key;
    bool key_field = false;
    file_importer::XmlHandlers handlers;
    handlers.on_start = [&](std::string_view name, std::size_t) {
        if (pytext::casefold(name) == "isletme") {
            ++depth;
            item_key.reset();
            key_field = false;
        }
    };
    handlers.on_end = [&](const file_importer::XmlElementEnd& end) {
        if (depth > 0 && pytext::casefold(end.name) == "isletme") {
            --depth;
            ++out.rows;
            ticker.tick();
            if (item_key) {
                out.keys.insert(*item_key);
            } else {
                ++out.keyless;
            }
            // An item that had a key-named field marks the file usable even if that field's value
            // gave no key.
            if (key_field) used = true;
            item_key.reset();
            key_field = false;
            return;
        }
        // Only leaf elements with complete text are candidates.
        if (end.has_children || end.text_cut) return;
        const std::string text = pytext::strip(end.text);
        if (text.empty() || pytext::length(text) >= kMaxXmlText) return;
        const std::string name = folds::header_fold(end.name);
        biz_key::Key key;
        // A field named by a cid header is read with digits allowed and a key header without them.
        // Any other field is tried only when its text contains one of these markers.
        if (folded(true).count(name)) {
            key = biz_key::biz_key(std::string_view(text), true);
            key_field = key_field || depth > 0;
        } else if (folded(false).count(name)) {
            key = biz_key::biz_key(std::string_view(text), false);
            key_field = key_field || depth > 0;
        } else {
            const std::string lowered = pytext::casefold(text);
            if (text.find("ChIJ") != std::string::npos || lowered.find("0x") != std::string::npos ||
                lowered.find("google") != std::string::npos)
                key = biz_key::biz_key(std::string_view(text), false);
        }
        if (!key) return;
        used = true;
        if (depth > 0) {
            // The first key inside an item wins.
            if (!item_key) item_key = key;
        } else {
            out.keys.insert(*key);
            ++out.rows;
            ticker.tick();
        }
    };
    try {
        file_importer::stream_xml_file(path, handlers, kMaxXmlText * 4 + 4);
    } catch (const file_importer::XmlError&) {
        throw FileProblem{kDamaged};
    }
    // Needs a key seen or a key field inside an item, and something found or counted. read_file
    // still rejects a result with no keys.
    return used && (!out.keys.empty() || out.rows > 0);
}

// The end of the last complete row in `text`: after a line feed outside quotes; 0 when none.
std::size_t complete_rows_end(std::string_view text) {
    // Example: for a,"x\ny"\nb the first line feed is inside quotes, so the end falls just after
    // the second and b waits for more text. A doubled quote toggles twice, so escaped quotes leave
    // the state unchanged.
    bool quoted = false;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        else if (text[i] == '\n' && !quoted) end = i + 1;
    }
    return end;
}

// Where a block of raw bytes may be cut without splitting a character: after its last line feed.
std::size_t safe_cut(std::string_view bytes, file_importer::Encoding encoding) {
    using file_importer::Encoding;
    // In UTF-16 a line feed is a two-byte unit, so the scan walks even offsets back from the end.
    // Example: 7 bytes start at offset 6 and test byte pairs 4-5, then 2-3, then 0-1. For the
    // other encodings the last line feed byte is used.
    if (encoding == Encoding::utf16le || encoding == Encoding::utf16be) {
        for (std::size_t i = bytes.size() & ~std::size_t(1); i >= 2; i -= 2) {
            const char lo = encoding == Encoding::utf16le ? bytes[i - 2] : bytes[i - 1];
            const char hi = encoding == Encoding::utf16le ? bytes[i - 1] : bytes[i - 2];
            if (lo == '\n' && hi == '\0') return i;
        }
        return 0;
    }
    const auto at = bytes.rfind('\n');
    return at == std::string_view::npos ? 0 : at + 1;
}

// Sniffs the encoding from the first bytes, then loops: append a block, decode up to the last safe
// cut, parse only complete rows and keep the rest for the next pass. The sample bytes start the
// undecoded buffer, so nothing is read twice.
bool read_text(const fs::path& path, FileKeys& out, Ticker& ticker) {
    head_bytes(path, 1);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileProblem{kLocked};
    std::string sample(file_importer::kEncodingSample, '\0');
    in.read(sample.data(), static_cast<std::streamsize>(sample.size()));
    sample.resize(static_cast<std::size_t>(in.gcount()));
    const auto encoding = file_importer::sniff_encoding(sample);

    ColumnScan scan(out, ticker);
    std::optional<char> separator;
    std::string bytes = std::move(sample);  // undecoded bytes
    std::string text;                       // decoded text not yet parsed
    bool eof = false;
    file_importer::Row row;
    while (true) {
        if (!eof) {
            const std::size_t had = bytes.size();
            bytes.resize(had + kBlockBytes);
            in.read(bytes.data() + had, static_cast<std::streamsize>(kBlockBytes));
            bytes.resize(had + static_cast<std::size_t>(in.gcount()));
            eof = in.gcount() == 0 || in.eof();
        }
        // At end of file all remaining bytes and text are used, so a last row without a line feed
        // is still parsed.
        const std::size_t cut = eof ? bytes.size() : safe_cut(bytes, encoding);
        // When no line feed is held yet, another block is read before decoding.
        if (cut == 0 && !eof) continue;
        std::string_view chunk(bytes.data(), cut);
        std::string decoded = file_importer::decode_as(chunk, encoding);
        bytes.erase(0, cut);
        text += decoded;
        // The separator is sniffed once, from the first decoded text, and kept for the whole file.
        if (!separator) separator = file_importer::sniff_delimiter(text);
        const std::size_t end = eof ? text.size() : complete_rows_end(text);
        file_importer::CsvRows rows(std::string_view(text).substr(0, end), *separator);
        while (rows.next(row)) {
            Cells cells;
            cells.reserve(row.size());
            // Empty fields are left out, but each kept cell keeps its field index, so columns stay
            // aligned with the header.
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (!row[i].empty()) cells.emplace_back(i, std::move(row[i]));
            }
            scan.row(std::move(cells));
        }
        text.erase(0, end);
        if (eof) break;
    }
    return scan.finish();
}

}  // namespace

namespace detail {

// The argument must already be folded, because it is looked up as given.
bool is_key_header(std::string_view name) { return folded(false).count(std::string(name)) > 0; }
bool is_cid_header(std::string_view name) { return folded(true).count(std::string(name)) > 0; }

std::string_view open_error_text(int error) {
    switch (error) {
        case ENOENT: case ENOTDIR: return kNotFound;
        case EACCES: case EPERM: case EBUSY: case ETXTBSY: return kLocked;
        default: return kDamaged;
    }
}

}  // namespace detail

// The existence check runs before the extension is judged, so a missing file of any type reports
// not found.
FileKeys read_file(const std::string& path, const Progress& progress, const CancelProbe& cancel) {
    FileKeys out;
    out.path = path;
    Ticker ticker(progress, cancel);
    try {
        const fs::path file(path);
        const std::string ext = lower_ext(file);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) throw FileProblem{kNotFound};
        bool usable = false;
        if (ext == "xlsx" || ext == "xlsm") {
            usable = read_workbook(file, out, ticker);
        } else if (ext == "xml") {
            usable = read_xml(file, out, ticker);
        } else if (ext == "csv" || ext == "tsv" || ext == "txt") {
            usable = read_text(file, out, ticker);
        } else {
            throw FileProblem{kUnsupported};
        }
        // A usable scan with no keys, such as a key column whose values all fail, is reported like
        // a missing column.
        if (!usable || out.keys.empty()) throw FileProblem{kNoColumn};
    } catch (const KeyFilesCancelled&) {
        throw;
    } catch (const FileProblem& problem) {
        // On failure the keys are cleared, but rows and keyless keep whatever was counted before
        // the problem.
        out.keys.clear();
        out.error = problem.translated.empty() ? tr(problem.text) : problem.translated;
    } catch (const std::exception&) {
        out.keys.clear();
        out.error = tr(kDamaged);
    }
    return out;
}

// Files are read one after another, each with its own Ticker, so progress counts restart for each
// file. A cancellation in any file propagates and discards the results gathered so far.
std::vector<FileKeys> read_files(const std::vector<std::string>& paths, const Progress& progress,
                                 const CancelProbe& cancel) {
    std::vector<FileKeys> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) out.push_back(read_file(path, progress, cancel));
    return out;
}

}  // namespace qv::key_files
