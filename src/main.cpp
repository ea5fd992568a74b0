// SPDX-License-Identifier: Apache-2.0
#include "platform/entry.h"
#include "platform/files.h"
#include "run/driver.h"

// The one place the machine's own file system is taken: every part of the
// run gets it handed down from here.
int tez::runMain(int argc, char** argv) { return run::main(argc, argv, platform::realFileSystem()); }
