// KVR_Sky: the station's astronomy for an operator (astro/sky_tool.h has the commands).
#include <cstdio>

#include "astro/sky_tool.h"

int main(int argc, char** argv) {
    return astro::SkyToolRun(argc, argv, stdout, stderr);
}
