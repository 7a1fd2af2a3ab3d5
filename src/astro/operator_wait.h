// Fatal ends of the calibration readers that first wait for the operator.
#pragma once

namespace astro {

// Prints "\n Enter any number and CR to exit program \n", waits until a number is entered on the console
// (or the input ends) and ends the program with exit code 1.
[[noreturn]] void WaitForNumberAndExit();

} // namespace astro
