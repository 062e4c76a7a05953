/*
 * Starts the given command line as a detached process, with argv[0] as the program and the rest as
 * its arguments.
 */
#include "app_qt/shell/restart.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace qv::shell {

void start_detached(const std::vector<std::string>& argv) {
    // An empty list or an empty program name throws before anything is started.
    if (argv.empty() || argv.front().empty()) throw std::runtime_error("no program to start");
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    const QString program = QString::fromStdString(argv.front());
    if (!QProcess::startDetached(program, args, QDir::currentPath()))
        throw std::runtime_error("cannot start " + argv.front());
}

}  // namespace qv::shell
