/*
 * Hands the process's arguments to QELApp::run and returns its result as the exit status.
 */
#include "app/QELApp.h"

int main(int argc, char** argv) { return QELApp::run(argc, argv); }
