/*
 * Finds a dialog's Opener: the parent itself, else its window, else null.
 */
#include "app_qt/legacy/opener.h"

namespace qv::legacy {

Opener* opener_of(QWidget* parent) {
    if (!parent) return nullptr;
    if (auto* opener = dynamic_cast<Opener*>(parent)) return opener;
    return dynamic_cast<Opener*>(parent->window());
}

}  // namespace qv::legacy
