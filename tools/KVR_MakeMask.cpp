// KVR_MakeMask: makes a camera's sky mask from a night's FF files (see detect/sky_mask.h): the pixels
// that hold a light, a flickering light or a saturated glow through most of the night are masked.
//
//   KVR_MakeMask --out MASKccc.bmp PATH...
//
// PATH is an FF file or a folder whose FF*.bin files are all taken; the files should be one camera's,
// spread over the night (8 at least). The mask is written as an 8-bit BMP, white sky and black ground;
// look at it and paint over what it missed (trees and roofs without lights) before using it. Exit
// status: 0 written, 1 a file could not be read or the mask not written, 2 a bad command line or too
// few files.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/four_product.h"
#include "detect/sky_mask.h"
#include "platform/fs.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "Usage: KVR_MakeMask --out FILE.bmp PATH...\n"
                 "  PATH: an FF file, or a folder whose FF*.bin files are taken (one camera, one night)\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string out;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "KVR_MakeMask: unknown option %s\n", a.c_str());
            Usage();
            return 2;
        } else if (platform::FolderExists(a)) {
            const std::string folder = platform::WithTrailingSlash(a);
            for (const std::string& name : platform::ListFiles(folder, "FF", ".bin"))
                files.push_back(folder + name);
        } else {
            files.push_back(a);
        }
    }
    if (out.empty() || files.empty()) {
        Usage();
        return 2;
    }
    if ((int)files.size() < detect::kMaskMinFiles) {
        std::fprintf(
            stderr,
            "KVR_MakeMask: %d FF files are too few; a mask needs %d at least, spread over the night\n",
            (int)files.size(), detect::kMaskMinFiles);
        return 2;
    }
    static capture::FourProduct ff;
    capture::FourProduct_MemClear(&ff);
    detect::MaskTally tally;
    for (const std::string& path : files) {
        const capture::FFReadResult r = capture::FourProduct_ReadFFChecked(path.c_str(), &ff);
        if (r != capture::kFFReadOk) {
            std::fprintf(stderr, "KVR_MakeMask: FF file %s %s\n", path.c_str(), capture::FFReadResultText(r));
            return 1;
        }
        if (!detect::TallyMaskFile(ff.avePixel[0], ff.stdPixel[0], ff.maxPixel[0], ff.nrows, ff.ncols,
                                   &tally)) {
            std::fprintf(stderr, "KVR_MakeMask: FF file %s is %dx%d, the first file %dx%d\n", path.c_str(),
                         (int)ff.ncols, (int)ff.nrows, (int)tally.ncols, (int)tally.nrows);
            return 1;
        }
    }
    detect::SkyMask mask;
    detect::MaskFromTally(tally, &mask);
    std::string error;
    if (!detect::WriteSkyMaskBMP(mask, out, &error)) {
        std::fprintf(stderr, "KVR_MakeMask: %s\n", error.c_str());
        return 1;
    }
    size_t masked = 0;
    for (uint8_t s : mask.sky) masked += s == 0;
    std::printf(" %d FF files: %zu of %zu pixels masked, written to %s\n", (int)files.size(), masked,
                mask.sky.size(), out.c_str());
    return 0;
}
