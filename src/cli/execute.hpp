#pragma once

namespace kel::cli {

// Runs the command the process arguments name and returns the exit status:
// 0 success, 1 an error (printed once, here, as "Error: ..."), or the status a
// handler chose after printing its own lines.
int Execute(int argc, char** argv);

}  // namespace kel::cli
