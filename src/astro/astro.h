// Calibration and astrometry of the station, in one include: camera sites, CAL files and the start-up
// calibration, the plate polynomial, sky coordinates, and the sun and moon.
#pragma once

#include "astro/cal_file.h"
#include "astro/camera_sites.h"
#include "astro/plate_poly.h"
#include "astro/sky_coords.h"
#include "astro/sun_moon.h"
