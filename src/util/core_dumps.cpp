/*
 * Clears the process's dumpable flag, turning prctl's zero result into true.
 */
#include "util/core_dumps.hpp"

#include <sys/prctl.h>

namespace vantrel {

bool keep_out_of_core_dumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace vantrel
