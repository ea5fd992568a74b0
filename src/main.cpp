#include "run/driver.h"

int main(int argc, char** argv) { return tez::run::main(argc, argv); }
