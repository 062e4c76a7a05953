#pragma once
// The selectors page of the kit gallery: a searched selector with chips and its open panel, a chip input,
// a segmented control, switches, sections open and closed with their summaries, and the number editors.
#include <QImage>

namespace qv::kit_gallery {

// Builds the page in the active palette and returns its picture.
QImage render_selectors_page();

}  // namespace qv::kit_gallery
