// SPDX-License-Identifier: Apache-2.0
// The entry of one run: start-up order, modes, exit codes and clean-up.
#pragma once

#include "platform/files.h"

namespace tez::run {

// Carries out one whole run and returns the process exit code (0 or 1).
// Every look at and change of the disk goes through `fs`, from the
// configuration file to the PID file.
int main(int argc, char** argv, platform::FileSystem& fs);

}  // namespace tez::run
