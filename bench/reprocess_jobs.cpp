// Wall time of KVR_Reprocess over the same 40 FF files (640 x 480, 256 frames each, a simulated night
// of two cameras) with one process and with -j 2, and the ratio of the two. The files are made once
// into a folder under the temp folder and removed at the end. Run from an optimised build: the tool
// is KVR_Reprocess beside this program.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640, kHeight = 480, kFilesPerCamera = 20;

struct SimSource {
    const platform::SimSky* sky;
    int64_t next, end, startMicros;
};

int ReadSimFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    SimSource* s = static_cast<SimSource*>(context);
    if (s->next >= s->end) return 0;
    platform::SimSkyFrame(*s->sky, s->next, image);
    *utcMicros = s->startMicros + s->next * 40000;
    ++s->next;
    return 1;
}

const std::string& Folder() {
    static std::string folder = (fs::temp_directory_path() / "kvr_bench_reprocess_jobs/").string();
    return folder;
}

void MakeFiles() {
    fs::remove_all(Folder());
    fs::create_directories(Folder() + "night");
    for (int camera = 1; camera <= 2; ++camera) {
        platform::SimSkyOptions o;
        o.seed = 70 + camera;
        o.meteorsPerHour = 900;
        platform::SimSky sky;
        platform::SimSkyInit(sky, o);
        capture::FourProduct* fp = new capture::FourProduct;
        capture::FourProduct_MemClear(fp);
        capture::FourProduct_MemSetup(fp, camera, (Folder() + "night/").c_str(), kHeight, kWidth, 8);
        SimSource src{&sky, 0, 256LL * kFilesPerCamera, 1765843200000000LL + camera * 1000000LL};
        capture::FrameSource fsrc{&src, ReadSimFrame};
        std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
        capture::FoldReport report{};
        if (!capture::FoldFramesToFF(fp, fsrc, frame.data(), &report, nullptr)) std::abort();
        capture::FourProduct_MemFree(fp);
        delete fp;
    }
}

void RunTool(const std::string& jobs) {
    std::string cmd = platform::ProgramFolder() + "KVR_Reprocess --force " + jobs + " --out " + Folder() +
                      "log.txt " + Folder() + "night >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_ReprocessOneProcess(benchmark::State& state) {
    for (auto _ : state) RunTool("");
    state.counters["files"] = 2 * kFilesPerCamera;
}

void BM_ReprocessTwoJobs(benchmark::State& state) {
    for (auto _ : state) RunTool("-j 2");
    state.counters["files"] = 2 * kFilesPerCamera;
}

BENCHMARK(BM_ReprocessOneProcess)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReprocessTwoJobs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    MakeFiles();
    std::printf("%zu FF files in %snight\n", platform::ListFiles(Folder() + "night", "FF", ".bin").size(),
                Folder().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(Folder());
    return 0;
}
