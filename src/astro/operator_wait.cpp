// Fatal ends of the calibration readers that first wait for the operator.
#include "astro/operator_wait.h"

#include <cstdio>

#include "platform/exit.h"

namespace astro {

void WaitForNumberAndExit() {
    platform::FatalWaitExit("\n Enter any number and CR to exit program \n", 1);
}

} // namespace astro
