// FF files of the peer network beside the station's own: the peer's names, the camera numbers its
// stations get here, and one way to name-parse and read a file of either form.
//
// The peer writes its FF files as FITS files named FF_<station>_<yyyymmdd>_<hhmmss>_<mmm>_<frame>.fits,
// where <station> is a code such as UK0006 and <frame> the frame counter of the block's first frame. The
// station's records number cameras, so each peer station code is given a camera number by the operator
// (an option or a mapping file); a peer file whose station has none is refused, never numbered by guess.
//
// The FITS reader itself (fits_ff_file.h) lives in a library of its own, so that only the programs that
// take peer files link CFITSIO: they hand its reading function to an FFReader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/four_product.h"
#include "capture/time_stamp.h"

namespace capture {

constexpr int32_t kStationCodeSize = 16; // a station code and its end, e.g. "UK0006"
constexpr int32_t kMaxMappedStations = 64;

// Whether the bare name or path ends in a peer FF name: "FF_" ... ".fits".
bool IsPeerFFName(const char* path);

// Station code, time stamp and frame number out of a peer FF name or path. False (nothing changed)
// when the name is not FF_<station>_<yyyymmdd>_<hhmmss>_<mmm>_<frame>.fits with a station code of
// 1..15 letters and digits and a valid date and time.
bool ParsePeerFFname(const char* path, char station[kStationCodeSize], TimeStamp* ts, int32_t* frameNumber);

// Camera numbers of peer stations: a fixed number for every station (--camera N) and/or a table of
// station codes. The table wins over the fixed number.
struct CameraMap {
    int32_t fixedCamera = -1; // -1: none
    int32_t count = 0;
    char station[kMaxMappedStations][kStationCodeSize] = {};
    int32_t camera[kMaxMappedStations] = {};
};

// The camera number of a station code; -1 when the map has none.
int32_t MappedCamera(const CameraMap& map, const char* station);

// Reads a mapping file into map (added to what it holds): one "<station> <camera>" a line, camera
// 0..999; empty lines and lines starting with '#' are skipped. False with a message naming the file and
// the line when the file cannot be read or a line is not of that form.
bool ReadCameraMap(const std::string& path, CameraMap* map, std::string* message);

// Reads a peer FITS FF file into plane set 0 of fp, giving it the camera number camera.
typedef FFReadResult (*PeerFFRead)(const char* path, int32_t camera, FourProduct* fp);

// How a program reads FF files of either form. With no peer reader, every file is taken as the
// station's own, exactly as FourProduct_ReadFFChecked and ParseFFname take it.
struct FFReader {
    PeerFFRead readPeer = nullptr;
    CameraMap cameras;
};

// Camera, time and frame number of an FF name of either form. A peer name gets the camera of its station
// from the map; false when the name is a peer name that does not scan or whose station has no camera
// (the outputs are then unchanged). Station names behave as ParseFFname (always true).
bool ParseAnyFFname(const FFReader* reader, const char* path, int32_t* camera, TimeStamp* ts,
                    int32_t* frameNumber);

// Reads an FF file of either form; a peer file whose name does not give a camera is kFFReadNoCamera.
FFReadResult ReadAnyFF(const FFReader* reader, const char* path, FourProduct* fp);

// The message for a peer file without a camera number: names the file and what to give.
std::string NoCameraMessage(const char* path);

// The block's time and frame part of an FF name of either form, "<yyyymmdd>_<hhmmss>_<mmm>_<frame>"
// (the last four '_' fields, without the extension), so that the peer's FITS file and the station's
// .bin file of one block compare equal. "" when the name has fewer fields.
std::string FFBlockStem(const char* name);

} // namespace capture
