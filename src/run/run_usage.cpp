// Help text and archive-flag check of the command line (see run_usage.h).
#include "run/run_usage.h"

#include <cstring>

namespace run {

// Handles the command line's help request and its archive flag. One function recognises the two
// help switches, one prints the help text to the stream it is given, and one checks the flag and
// words the refusal. They share no state, need no order among themselves and do not end the
// program, so the caller acts on what they return. A null argument counts as no help request.
bool IsHelpArgument(const char* arg) {
    return arg && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0);
}

void PrintUsage(std::FILE* out) {
    // The text goes out through fputs and not a printf call, so a percent sign added to it later
    // would print as it stands.
    std::fputs(
        "Usage: KVR_CaptureTwoAndDetect [archiveFlag [camera1 camera2 [hours [rootFolder [write1 "
        "write2]]]]]\n"
        "\n"
        "Runs one night of a two-camera meteor station. What the arguments leave open is asked at the\n"
        "console.\n"
        "\n"
        "  archiveFlag  -1 capture only; 0 detection, files stay where captured;\n"
        "               1 detection, FF files with meteors copied to the archive; 2 the same, moved\n"
        "  camera1/2    camera numbers 1..999 (rows of CameraSites.txt); a negative first number keeps\n"
        "               the per-pixel minimum instead of the maximum\n"
        "  hours        capture duration; 0 until stopped, after Enter; negative: twilight mode, the sun\n"
        "               altitude in degrees that bounds the night (e.g. -12)\n"
        "  rootFolder   folder that holds the ORVE tree\n"
        "  write1/2     1 writes the camera's FF files (default), 0 shows the camera only\n"
        "\n"
        "Stop with Ctrl-P twice, SIGINT or SIGTERM (the night is wound down and kept, exit 0).\n"
        "\n"
        "Environment:\n"
        "  KVR_PROGRAM_DIR    folder of FrameGrabConfig.txt, LASTSETTINGS.txt, ReprocessParameters.txt\n"
        "                     (default: beside the program, else <prefix>/etc/kvr of an installed station)\n"
        "  KVR_VIDEO_DEVICES  ';'-separated devices: /dev/videoN, sim[:options], file:<path>\n"
        "  KVR_DISPLAY=none   no live windows\n"
        "  KVR_HOUSEKEEPING   clean-up at the start of a night: nights=N,free=G,meteors=0|1,meteorfree=0|1\n"
        "  KVR_NIGHT_PICTURES=1  write the night's pictures into the archive folder at the end\n",
        out);
}

const char* RefuseArchiveFlag(int32_t archiveFlag, char* message, int messageSize) {
    // Both ends count as valid: -1 and 2 return here, with message left untouched, while -2 and 3
    // go on to the refusal.
    if (archiveFlag >= -1 && archiveFlag <= 2) return nullptr;
    // At most messageSize bytes are written, the closing zero included, so a short buffer cuts the
    // line instead of overrunning.
    std::snprintf(
        message, messageSize,
        " ====> ERROR: Archive flag %ld is not valid (-1 capture only, 0 detection, 1 copy, 2 move)\n",
        static_cast<long>(archiveFlag));
    // This is the caller's own buffer, so the result lives only as long as that buffer does.
    return message;
}

} // namespace run
