/*
 * Runs one-time set-up in named, ordered groups on the GUI thread and records what fails. A
 * Preloader holds the groups, and run executes each item's step once in list order. It logs and
 * skips steps that throw and required items left empty, then marks the group done even when items
 * failed, so failures are never retried. The program's instance is built lazily with a background
 * group and an export group, whose empty slots modules fill through set_preload_step before the
 * group runs. preload_after_show starts the custom export's location tables on a worker once.
 */
#include "app_qt/core/preload.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLibrary>
#include <QPainter>
#include <QPdfWriter>
#include <QSslSocket>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <phonenumbers/phonenumberutil.h>
#include <sqlite3.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uclean.h>
#include <unicode/uidna.h>

#include <set>
#include <stdexcept>

#include "app/common/logs.h"
#include "app/custom_export/location.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app/platform/shared_library.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/theme.h"

namespace qv::ui_kit {

// ---- Preloader ----

void Preloader::add_group(std::string key, std::vector<PreloadItem> items) {
    std::lock_guard guard(lock_);
    // Each group is held by unique_ptr, so the Group* that find returns stays valid when groups_
    // grows, and the atomic never has to move.
    auto group = std::make_unique<Group>();
    group->key = std::move(key);
    group->items = std::move(items);
    groups_.push_back(std::move(group));
}

Preloader::Group* Preloader::find(std::string_view key) const {
    // The first match wins, so a second group with the same key is never found.
    for (const auto& g : groups_)
        if (g->key == key) return g.get();
    return nullptr;
}

bool Preloader::set_step(std::string_view item, std::function<void()> step) {
    std::lock_guard guard(lock_);
    for (const auto& g : groups_) {
        // Only the first item with this name, in group and list order, is changed. A built-in step
        // is replaced just like an empty slot.
        for (PreloadItem& it : g->items) {
            if (it.name != item) continue;
            // A done group never runs again, so a step set now would be lost; false tells the
            // caller so.
            if (g->done.load()) return false;
            it.step = std::move(step);
            return true;
        }
    }
    return false;
}

void Preloader::fail(const Group& group, const PreloadItem& item, const std::string& cause) {
    // run calls this with lock_ held, and that lock guards failures_.
    failures_.push_back(group.key + "/" + item.name);
    logs::diag_block("PRELOAD", group.key + "/" + item.name + ": " + cause);
}

bool Preloader::run(std::string_view key) {
    Group* group = find(key);
    if (!group) return false;
    // Fast path without the lock: a group that has already run reports true from any thread.
    if (group->done.load(std::memory_order_acquire)) return true;
    // Off the GUI thread the group stays pending and false is returned, so a later call on the GUI
    // thread still runs it.
    if (!is_gui_thread()) return false;
    std::lock_guard guard(lock_);
    // Checked again under the lock, because another call may have finished the group between the
    // first check and taking the lock.
    if (group->done.load()) return true;
    for (const PreloadItem& item : group->items) {
        // An empty step is skipped silently, unless the item is required; that case is recorded as
        // "not available".
        if (!item.step) {
            if (item.required) fail(*group, item, "not available");
            continue;
        }
        try {
            item.step();
        } catch (...) {
            fail(*group, item, describe_exception(std::current_exception()));
        }
    }
    // Set even when items failed. The release store pairs with the acquire load above, so a
    // fast-path caller sees every step's effects.
    group->done.store(true, std::memory_order_release);
    return true;
}

bool Preloader::done(std::string_view key) const {
    const Group* group = find(key);
    // Reads the flag without the lock; an unknown group gives false.
    return group && group->done.load();
}

std::vector<std::string> Preloader::failures() const {
    std::lock_guard guard(lock_);
    // Returns a copy made under the lock, so later failures do not change the caller's list.
    return failures_;
}

// ---- The program's groups ----

namespace {

// A shared library of the system, loaded by name from the program's folder and kept for the process.
void load_library(const char* name) {
    const std::filesystem::path folder = paths::executable_path().parent_path();
    // The platform's full file name: the build tree also has folders named after the libraries.
    const std::filesystem::path file = folder / platform::SharedLibrary::file_name(name);
    // Not deleted on success, so the library stays loaded for the life of the process.
    auto* lib = new QLibrary(QString::fromStdString(file.string()));  // never unloaded
    if (!lib->load()) {
        const std::string cause = lib->errorString().toStdString();
        delete lib;
        // The loader's message becomes the exception that run records as this item's failure.
        throw std::runtime_error(cause);
    }
}

void warm_fonts() {
    load_fonts();
    load_icon_font();
    (void)QFontDatabase::families();
}

// Reading and writing one small image per format loads each image plugin.
void warm_image_plugins() {
    (void)QImageReader::supportedImageFormats();
    QImage image(2, 2, QImage::Format_ARGB32);
    // A 2 x 2 white image is enough to pass through each encoder and decoder.
    image.fill(Qt::white);
    for (const char* format : {"png", "jpg", "gif", "bmp", "webp", "ico"}) {
        // A format without a writer, or whose save fails, is skipped without error, and the read
        // result is discarded.
        if (!QImageWriter::supportedImageFormats().contains(format)) continue;
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        if (!image.save(&buffer, format)) continue;
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        (void)reader.read();
    }
}

void warm_tls() {
    // supportsSsl loads the TLS backend; without one, this item fails.
    if (!QSslSocket::supportsSsl()) throw std::runtime_error("no TLS backend");
}

void warm_openssl() {
    // OPENSSL_init_crypto returns 1 on success.
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_ADD_ALL_DIGESTS,
                            nullptr) != 1)
        throw std::runtime_error("OpenSSL initialisation failed");
}

void warm_curl() {
    // libcurl needs curl_global_init before other threads use it. Its error text becomes the
    // failure cause.
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        throw std::runtime_error(curl_easy_strerror(rc));
}

void warm_sqlite() {
    if (const int rc = sqlite3_initialize(); rc != SQLITE_OK) throw std::runtime_error(sqlite3_errstr(rc));
}

void warm_unicode() {
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
}

void warm_paths() {
    (void)paths::is_source_tree();
    (void)paths::bundle_dir();
}

void warm_pdf() {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Declared in this order so the painter ends first and the writer then finishes into the
    // buffer before the buffer is destroyed.
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(QPointF(10, 10), QStringLiteral("a"));
}

void warm_phonenumbers() {
    (void)::i18n::phonenumbers::PhoneNumberUtil::GetInstance();
}

// Touches the metadata of every region once.
void warm_phone_metadata() {
    const auto* util = ::i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    std::set<std::string> regions;
    util->GetSupportedRegions(&regions);
    // The country codes are discarded; only the lookups matter.
    for (const std::string& region : regions) (void)util->GetCountryCodeForRegion(region);
}

// The text encodings that file imports and exports use, each warmed by encoding "ç".
void warm_codecs() {
    static const UChar kSample[] = {0x00E7, 0};
    std::string failed;
    for (const char* name : {"UTF-8", "UTF-8", "ISO-8859-1", "windows-1252", "windows-1254", "macintosh",
                             "US-ASCII", "UTF-16", "ibm-437"}) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* conv = ucnv_open(name, &status);
        if (U_SUCCESS(status)) {
            ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
            char out[16];
            // A failed open leaves conv null with status set. A warning from the conversion does
            // not count, since U_FAILURE tests only errors.
            ucnv_fromUChars(conv, out, sizeof out, kSample, -1, &status);
        }
        if (conv) ucnv_close(conv);
        // Failed names are joined with ", ". If macintosh and ibm-437 fail, the message ends
        // "macintosh, ibm-437".
        if (U_FAILURE(status)) failed += std::string(failed.empty() ? "" : ", ") + name;
    }
    UErrorCode status = U_ZERO_ERROR;
    // IDNA conversion is checked the same way and reported as "IDNA".
    UIDNA* idna = uidna_openUTS46(UIDNA_DEFAULT, &status);
    if (U_SUCCESS(status)) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        char out[64];
        uidna_nameToASCII_UTF8(idna, "\xC3\xA7", -1, out, sizeof out, &info, &status);
    }
    if (idna) uidna_close(idna);
    if (U_FAILURE(status)) failed += std::string(failed.empty() ? "" : ", ") + "IDNA";
    if (!failed.empty()) throw std::runtime_error("encodings not available: " + failed);
}

std::unique_ptr<Preloader> make_program_preloader() {
    auto p = std::make_unique<Preloader>();
    // Items run in the listed order. An empty step is a slot for set_preload_step, and a trailing
    // true marks the item required.
    p->add_group(std::string(BACKGROUND), {
        // platform facilities
        {"unicode", warm_unicode},
        {"openssl", warm_openssl},
        {"tls", warm_tls},
        {"http", warm_curl},
        {"sqlite", warm_sqlite},
        {"fonts", warm_fonts},
        // published libraries
        {"images", warm_image_plugins},
        // the system's own components
        {"db_manager", {}},
        {"paths", warm_paths},
        {"protect", {}},
        {"browser_setup", {}},
        {"scraper_manager", {}},
        {"system_detector", {}},
        {"region_filter", {}},
        {"email_enricher", {}},
        {"remote_sync", {}},
        {"tessavo", [] { load_library("tessavo"); }, true},
        {"client", [] { load_library("client"); }, true},
        {"engine", {}},
        {"recipients", {}},
    });
    p->add_group(std::string(EXPORT), {
        {"xlsx", {}},
        {"pdf", warm_pdf},
        {"phonenumbers", warm_phonenumbers},
        {"export_manager", {}},
        {"ad_audience", {}},
        {"freshness", {}},
        {"custom_export", {}},  // its location tables: preload_after_show
        {"biz_key", {}},
        {"export_history", {}},
        {"key_files", {}},
        {"xlsx_reader", {}},
        // extra steps
        {"codecs", warm_codecs},
        {"phone_metadata", warm_phone_metadata},
        {"register_pdf_font", [] { (void)export_manager::register_pdf_font(); }, true},
    });
    return p;
}

}  // namespace

Preloader& preloader() {
    // Built on the first call; the static is initialised only once, even when several threads
    // call.
    static const std::unique_ptr<Preloader> program = make_program_preloader();
    return *program;
}

bool set_preload_step(std::string_view item, std::function<void()> step) {
    return preloader().set_step(item, std::move(step));
}

bool preload_background() { return preloader().run(BACKGROUND); }
bool preload_export() { return preloader().run(EXPORT); }

bool preload_all() {
    const bool background = preload_background();
    // Two statements instead of &&, so the export group still runs when the background group
    // returns false.
    const bool export_ = preload_export();
    return background && export_;
}

void preload_after_show() {
    static std::once_flag started;
    // call_once lets only the first call start the worker; every later call returns at once.
    std::call_once(started, [] {
        // Built once behind a lock: a custom export opened before the worker is done waits for it there.
        run_bg([] { custom_export::build_location_tables(); }, {}, {}, "qv-loc-tables");
    });
}

}  // namespace qv::ui_kit
