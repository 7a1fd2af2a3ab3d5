// Fatal ends of the calibration readers that first wait for the operator.
#include "astro/operator_wait.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/exit.h"

namespace astro {

void WaitForNumberAndExit() {
    std::printf("\n Enter any number and CR to exit program \n");
    std::fflush(stdout);
    char token[64];
    // Tokens that are not numbers are read and ignored; end of input ends the wait.
    while (platform::ConsoleReadToken(token, sizeof token)) {
        double value;
        if (std::sscanf(token, "%lf", &value) == 1) break;
    }
    platform::ExitProgram(1);
}

} // namespace astro
