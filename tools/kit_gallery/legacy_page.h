#pragma once
// The legacy page of the kit gallery: the earlier-generation e-mail dialogs opened over their harness
// window, in the mode theme.txt gives this process (run once with "light" and once with "dark").
#include <QImage>

#include <vector>

#include "dialogs_page.h"

namespace qv::kit_gallery {

// Opens each dialog with sample content; returns one picture of them all and each shot on its own.
QImage render_legacy_page(std::vector<Shot>* shots = nullptr);

}  // namespace qv::kit_gallery
