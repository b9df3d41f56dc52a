// Compiled with the agent layer's include path: the agent may use base.
#include "agent/frames.hpp"
#include "base/files.hpp"
