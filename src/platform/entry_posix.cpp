// SPDX-License-Identifier: Apache-2.0
#include "platform/entry.h"

// Arguments pass through as given; runMain's result becomes the exit status.
int main(int argc, char** argv) { return tez::runMain(argc, argv); }
