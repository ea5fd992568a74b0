#include "run/driver.h"

namespace tez::run {

int main(int, char**) { return 0; }

}  // namespace tez::run
