// Writing a CAL file: the name and the line layout the station's CAL file reader takes, with the fit's
// residuals and the stars used in its star table.
#pragma once
#include <cstdint>
#include <string>

#include "astro/cal_file.h"
#include "astro/plate_fit.h"

namespace astro {

// What the file describes beyond the record.
struct CalFileExtras {
    int32_t camera = 0;
    std::string cameraText; // camera description (one line; '=' is replaced)
    std::string lensText;   // lens description
    int32_t width = 0, height = 0;
    double magLimit = 0;
    double background = 0, noise = 0;
    double saturation = 255;
};

// "CAL%03d_YYYYMMDD_HHMMSS_mmm.txt" for the camera and the calibration time.
std::string CalFileName(int32_t camera, const capture::TimeStamp& t);

// Fills the record's derived values from its coefficients, site and time: field of view, plate scale,
// roll angle, azimuth and elevation of the centre, residuals.
void FillCalSummary(CalRecord* cal, int32_t width, int32_t height, const PlateFitReport& report);

// Writes the record as a CAL file at path; false with *error naming the file when it cannot be written.
// A wide-lens record (wideLens 2) gets its radial model after the star table (cal_file.h). Writes into a
// temporary file beside it and renames it, so a reader never sees half a file.
bool WriteCALfile(const std::string& path, const CalRecord& cal, const CalFileExtras& extras,
                  const PlateFitReport& report, std::string* error);

// Azimuth and elevation (degrees) of the record's plate centre at its calTime.
void CentreAzEl(const CalRecord& cal, double* azimuthDeg, double* elevationDeg);

} // namespace astro
