#include "app_qt/legacy/paths.h"

#include "app/common/paths.h"
#include "app_qt/core/dialogs.h"

namespace qv::legacy {

namespace detail {

bool require_internet(QWidget* parent, const std::function<bool()>& online) {
    if (online()) return true;
    // These windows show the texts without Turkish letters and untranslated.
    ui_kit::error(parent, QStringLiteral("Bağlantı Hatası"),
                  QStringLiteral("Internet baglantisi bulunamadi!\n\nBu islem icin aktif bir internet baglantisi "
                                 "gereklidir.\nLutfen baglantinizi kontrol edip tekrar deneyin."));
    return false;
}

}  // namespace detail

bool require_internet(QWidget* parent) {
    return detail::require_internet(parent, [] { return qv::paths::check_internet(); });
}

}  // namespace qv::legacy
