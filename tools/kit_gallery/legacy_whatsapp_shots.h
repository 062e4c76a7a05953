#pragma once
// The earlier-generation proxy, WhatsApp data-set and message dialogs for the legacy page.
#include <QString>
#include <QWidget>

#include <vector>

#include "dialogs_page.h"

namespace qv::kit_gallery {

// Opens each dialog over `harness` with sample content (`sample_file` a CSV contact list) and adds its shot.
void shoot_legacy_whatsapp(QWidget* harness, const QString& sample_file, std::vector<Shot>& taken);

}  // namespace qv::kit_gallery
