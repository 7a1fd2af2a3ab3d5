// The worker's memory of each camera's last block: the block before a file is its own camera's, of the
// same size, ending where the file's block begins.
#include "detect/block_before.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ff_fixture.h"

namespace {

// A block of camera `camera` starting at frame `first`, its maximum plane all `mark`.
std::unique_ptr<fixture::FFRecord> Block(int camera, int first, uint8_t mark, int rows = 24, int cols = 32) {
    fixture::FFPlanes p = fixture::QuietPlanes(rows, cols, 8);
    for (uint8_t& v : p.maxPixel) v = mark;
    const std::string name = "FF00" + std::to_string(camera) + "_20251216_000000_000_0000000.bin";
    return fixture::ReadBack(fixture::WriteFF(p, fixture::TempFolder(), name, first));
}

TEST(BlockBefore, EachCamerasLastBlockIsTheBlockBeforeItsNextFile) {
    detect::BlocksBefore b{};
    // Two cameras' files in turn, as the station hands them over.
    ASSERT_TRUE(detect::KeepBlock(&b, &Block(1, 0, 101)->fp));
    ASSERT_TRUE(detect::KeepBlock(&b, &Block(2, 0, 102)->fp));
    struct Case {
        const char* what;
        int camera, first;
        int rows;
        int mark; // the maximum plane of the block found; 0: none
    };
    const Case cases[] = {
        {"camera 1's next file", 1, 256, 24, 101},
        {"camera 2's next file", 2, 256, 24, 102},
        {"a file a block later: one missing between", 1, 512, 24, 0},
        {"the same block again", 1, 0, 24, 0},
        {"a camera never seen", 3, 256, 24, 0},
        {"an image of another size", 1, 256, 48, 0},
    };
    for (const Case& c : cases) {
        auto next = Block(c.camera, c.first, 1, c.rows);
        ASSERT_NE(next, nullptr) << c.what;
        detect::PlaneView v{};
        const bool found = detect::BlockBeforeOf(&b, &next->fp, &v);
        EXPECT_EQ(found, c.mark != 0) << c.what;
        if (found) {
            EXPECT_EQ(v.maxPixel[0], c.mark) << c.what;
            EXPECT_EQ(v.avePixel[0], 20) << c.what;
        }
    }
    // Camera 1's next block replaces its own; more cameras than slots replace the one unused longest.
    ASSERT_TRUE(detect::KeepBlock(&b, &Block(1, 256, 111)->fp));
    for (int camera = 3; camera < 3 + detect::kBlockBeforeSlots - 1; ++camera)
        ASSERT_TRUE(detect::KeepBlock(&b, &Block(camera, 0, (uint8_t)(100 + camera))->fp));
    detect::PlaneView v{};
    EXPECT_FALSE(detect::BlockBeforeOf(&b, &Block(2, 256, 1)->fp, &v)) << "camera 2, unused longest";
    ASSERT_TRUE(detect::BlockBeforeOf(&b, &Block(1, 512, 1)->fp, &v));
    EXPECT_EQ(v.maxPixel[0], 111);
    detect::FreeBlocksBefore(&b);
}

} // namespace
