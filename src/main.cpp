// SPDX-License-Identifier: Apache-2.0
#include "platform/entry.h"
#include "run/driver.h"

int tez::runMain(int argc, char** argv) { return run::main(argc, argv); }
