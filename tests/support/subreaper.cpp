// Detached processes started by the code under test are re-parented to the test
// process instead of PID 1 (which does not reap them here), so they can be reaped.
#include <sys/prctl.h>

namespace {
const bool kSubreaper = [] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();
}  // namespace
