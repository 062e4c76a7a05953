// The program Quorvane.
#include "app_qt/shell/entry.h"

int main(int argc, char** argv) {
    qv::shell::StartupHooks hooks;
    return qv::shell::main(argc, argv, hooks);
}
