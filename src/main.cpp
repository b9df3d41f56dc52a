/*
 * Entry point: passes argc and argv to kel::cli::Execute and returns its result as the process
 * exit status.
 */
#include "cli/execute.hpp"

int main(int argc, char** argv) { return kel::cli::Execute(argc, argv); }
