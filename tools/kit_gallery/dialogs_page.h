#pragma once
// The dialogs page of the kit gallery: the message boxes, the input boxes, the no-internet box, the export
// reports, toasts, a dialog on the modal base with its own title bar, and the job panel during a job, each
// shot while really shown on screen. Every box that waits for an answer is answered by a timer, so the page
// never waits for a person.
#include <QImage>
#include <QString>

#include <vector>

namespace qv::kit_gallery {

struct Shot {
    QString name;  // file-name part, such as "info"
    QImage image;
};

// Opens every dialog in the active palette; returns one picture of them all and each shot on its own.
QImage render_dialogs_page(std::vector<Shot>* shots = nullptr);

}  // namespace qv::kit_gallery
