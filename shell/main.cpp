/*
 * Process entry point: runs the shell and returns its result as the exit status.
 */
#include "shell/app.hpp"

int main() { return fv::shell::run(); }
