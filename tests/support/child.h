// SPDX-License-Identifier: MIT
/* The tests run their children through the runner the benchmarks use too. */
#ifndef TESTS_SUPPORT_CHILD_H
#define TESTS_SUPPORT_CHILD_H

#include "tools/process/process.h"

namespace test_support {

using process::outcome;
using process::run;
using process::run_program;
using process::run_shell;
using process::shared;

}

#endif
