#pragma once
// The Help menu's version check and guide, as the main window calls them.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "app/startup/version.h"

namespace qv::guide {
class GuideWindow;
}

namespace qv::startup {

struct VersionCheckOptions {
    std::string url;        // empty: VERSION_URL of the `vendor_host` setting, read on the worker
    std::string home_page;  // empty: the vendor host's root address
    std::string current;    // empty: APP_VERSION
    std::string ca_file;    // trust anchors instead of the system store (tests)
    // Opens an address in the default browser (GUI thread).
    std::function<bool(const QString& url)> open_url;
};

// Asks the version endpoint on `qv-version-check` and answers on the GUI thread with one box: the
// connection error, "no version information", "up to date", or the update offer. Call on the GUI thread;
// the answer is dropped when `parent` has gone by then.
void check_version(QWidget* parent, VersionCheckOptions options = {});

// Opens a new non-modal guide window over `parent`. A failure leaves a GUIDE block in diag.log, shows
// the error and gives none.
QPointer<guide::GuideWindow> open_guide(QWidget* parent);

}  // namespace qv::startup
