#pragma once
// Crash logging into diag.log: exceptions that end a worker thread, a fault handler for fatal signals that
// dumps the faulting thread's stack below its arming line, and exceptions escaping a GUI callback.
#include <QApplication>

#include <exception>

namespace qv::shell {

// Arms the hooks once per process: the terminate handler, the fault handler (diag.log opened for
// appending and kept open; "\n[FAULTHANDLER] <time>\n" written and flushed) and nothing for the GUI
// callbacks, which QvApplication catches. True when the fault handler is armed.
bool _install_crash_handlers();

// Writes a QT_CALLBACK_EXC block (empty extra line) and prints the failure on the error stream.
void report_callback_exception(const std::exception_ptr& error) noexcept;

// The application: an exception escaping an event handler, slot or timer callback is logged and
// the event loop goes on.
class QvApplication : public QApplication {
    Q_OBJECT
public:
    QvApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qv::shell
