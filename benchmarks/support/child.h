/* Forked children for benchmarks of calls that change the whole process. */
#ifndef BENCHMARKS_SUPPORT_CHILD_H
#define BENCHMARKS_SUPPORT_CHILD_H

#include <functional>

#include "tools/process/process.h"

namespace bench {

using process::filter_close_range;
using process::hide_proc;
using process::shared;

/* Runs body in a forked child with its standard streams on /dev/null;
 * body's result is the child's exit status. Returns the raw wait status,
 * -1 when the child could not be started. */
int run_in_child(const std::function<int()> &body);

}

#endif
