#pragma once
// The widgets page of the kit gallery: labels, pills, cards, lines, dots, every button kind in its
// normal, hover and disabled states, status lines, a menu button with its open menu and a table.
#include <QImage>

namespace qv::kit_gallery {

// Builds the page in the active palette and returns its picture.
QImage render_widgets_page();

}  // namespace qv::kit_gallery
