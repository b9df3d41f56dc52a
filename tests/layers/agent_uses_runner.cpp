// Compiled with the agent layer's include path: must not compile, the agent may not use
// the runner layer.
#include "agent/frames.hpp"
#include "runner/registry.hpp"
