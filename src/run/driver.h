// SPDX-License-Identifier: Apache-2.0
// The entry of one run: start-up order, modes, exit codes and clean-up.
#pragma once

namespace tez::run {

// Carries out one whole run and returns the process exit code (0 or 1).
int main(int argc, char** argv);

}  // namespace tez::run
