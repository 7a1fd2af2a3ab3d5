// Reading a detection log back: the meteor blocks of the station's log (KVRdetectinfo, KVR_Reprocess's
// log) and of the peer network's lists of the same layout (FTPdetectinfo), for comparing one with
// another.
//
// A meteor block is a line of hyphens, the FF file's name, a calibration line, a header line (camera,
// meteor number, segment count, frame rate, ...) and one line per segment that starts with its frame,
// column and row. The camera field is kept as text: the peer writes a station code there. Lines before
// the first block (the log's header) are skipped.
#pragma once
#include <string>
#include <vector>

namespace detect {

struct LoggedMeteor {
    std::string ffName; // bare FF file name as logged
    std::string camera; // the header's camera field as written ("0006", "UK0006")
    long meteor = 0;
    double hnr = 0; // the header's fifth field (the station writes -99 for the FF-plane search's finds)
    std::vector<double> frame, column, row; // one per segment line
};

// Reads every meteor block of the log at path. False with a message naming the file and line when the
// file cannot be read or a block is cut short or not of the layout.
bool ReadDetectionLog(const std::string& path, std::vector<LoggedMeteor>* meteors, std::string* message);

// The same over the log's text; name stands for the file in messages.
bool ParseDetectionLog(const std::string& text, const std::string& name, std::vector<LoggedMeteor>* meteors,
                       std::string* message);

} // namespace detect
