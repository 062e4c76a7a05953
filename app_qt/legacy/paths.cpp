/*
 * Checks for a connection before an online step and, when there is none, shows a fixed error box
 * over the given parent and reports false.
 */
#include "app_qt/legacy/paths.h"

#include "app/common/paths.h"
#include "app_qt/core/dialogs.h"

namespace qv::legacy {

namespace {

// This generation shows the box untranslated, the text without Turkish letters.
constexpr const char* kNoInternetTitle = "Bağlantı Hatası";
constexpr const char* kNoInternetText =
    "Internet baglantisi bulunamadi!\n\nBu islem icin aktif bir internet baglantisi gereklidir.\n"
    "Lutfen baglantinizi kontrol edip tekrar deneyin.";

}  // namespace

namespace detail {

// Calls `online` exactly once; the box appears only on a false result, and the UTF-8 conversion
// keeps the non-ASCII letters of the title intact.
bool require_internet(QWidget* parent, const std::function<bool()>& online) {
    if (online()) return true;
    ui_kit::error(parent, QString::fromUtf8(kNoInternetTitle), QString::fromUtf8(kNoInternetText));
    return false;
}

}  // namespace detail

bool require_internet(QWidget* parent) {
    return detail::require_internet(parent, [] { return qv::paths::check_internet(); });
}

}  // namespace qv::legacy
