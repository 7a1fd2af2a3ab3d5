// One meteor, one log entry: pieces of one meteor within a file are joined; other meteors stay apart.
#include "detect/meteor_pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "detect/reprocess_parameters.h"

namespace {

// A piece: the entries of frames first..last of a meteor at (col0, row0) in frame 0 moving (dc, dr)
// pixels a frame, with a small wobble as measured centres have, and the detection's own line figures.
struct Piece {
    int32_t first, last;
    double col0, row0, dc, dr;
    double mle, phi;
    // Dropped before the join: a duplicate (by kRuleSameLine) or a craft's light (by kRuleSteadyLight).
    detect::Verdict verdict = detect::Verdict::Written;
};

void Fill(detect::MeteorDetection* d, const Piece& p, int32_t number) {
    *d = detect::MeteorDetection{};
    d->meteor = number;
    d->mle = p.mle;
    d->phi = p.phi;
    if (p.verdict != detect::Verdict::Written)
        detect::Drop(d, p.verdict,
                     p.verdict == detect::Verdict::Craft ? detect::kRuleSteadyLight : detect::kRuleSameLine);
    d->seedFrame = (p.first + p.last) / 2;
    int32_t n = 0;
    for (int32_t f = p.first; f <= p.last; ++f, ++n) {
        const double wobble = 0.6 * std::sin(1.7 * f);
        d->frame[n] = f;
        d->column[n] = p.col0 + p.dc * f + wobble;
        d->row[n] = p.row0 + p.dr * f - wobble;
        d->intensity[n] = 100 + f;
    }
    d->segments = n;
}

struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<int32_t> written;  // meteor numbers left to be written
    std::vector<int32_t> segments; // their entry counts
    const char* rule;              // the rule named by every piece not written
};

TEST(MeteorPieces, PiecesOfOneMeteorBecomeOneEntryAndOthersStayApart) {
    const Case cases[] = {
        {"a slow meteor of 105 frames in three pieces with holes, lines a little apart",
         {{10, 22, 50, 300, 2.0, -1.0, 9.0, 60.0},
          {48, 71, 50, 300, 2.0, -1.0, 12.0, 64.0},
          {74, 114, 50, 300, 2.0, -1.0, 10.0, 57.0}},
         {2},
         {13 + 24 + 41},
         detect::kRulePieceOfAnother},
        {"a short detection on a fast meteor's line in its frames, its places off along the line",
         {{25, 88, 100, 50, 9.0, 12.0, 40.0, 30.0}, {66, 78, 298, 314, 6.0, 8.0, 50.0, 30.0}},
         {1},
         {64},
         detect::kRuleOnLongerTrack},
        {"overlapping cycles: the duplicate gives the frames the survivor lacks, keeping its rule",
         {{10, 30, 100, 100, 5.0, 3.0, 15.0, 30.0},
          {25, 50, 100, 100, 5.0, 3.0, 9.0, 30.0, detect::Verdict::Joined}},
         {1},
         {41},
         detect::kRuleSameLine},
        {"a craft's light on the same motion gives no entries",
         {{10, 30, 100, 100, 1.5, 1.0, 15.0, 30.0},
          {40, 140, 100, 100, 1.5, 1.0, 9.0, 30.0, detect::Verdict::Craft}},
         {1},
         {21},
         detect::kRuleSteadyLight},
        {"two meteors crossing at right angles, one after the other",
         {{20, 40, 100, 200, 6.0, 0.0, 12.0, 90.0}, {45, 65, 320, -100, 0.0, 6.0, 11.0, 0.0}},
         {1, 2},
         {21, 21},
         nullptr},
        {"two meteors crossing in the same frames",
         {{20, 40, 100, 200, 6.0, 0.0, 12.0, 90.0}, {20, 40, 320, -20, 0.0, 6.0, 11.0, 0.0}},
         {1, 2},
         {21, 21},
         nullptr},
        {"one line, the second much faster",
         {{10, 30, 100, 100, 3.0, 0.0, 12.0, 90.0}, {35, 45, -200, 100, 12.0, 0.0, 11.0, 90.0}},
         {1, 2},
         {21, 11},
         nullptr},
        {"one line and speed but a hole longer than a piece may leave",
         {{10, 30, 100, 100, 2.0, 1.0, 12.0, 60.0}, {90, 110, 100, 100, 2.0, 1.0, 11.0, 60.0}},
         {1, 2},
         {21, 21},
         nullptr},
        {"parallel tracks 20 pixels apart",
         {{10, 30, 100, 100, 4.0, 0.0, 12.0, 90.0}, {32, 50, 100, 120, 4.0, 0.0, 11.0, 90.0}},
         {1, 2},
         {21, 19},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<detect::MeteorDetection> t(c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) Fill(&t[i], c.pieces[i], (int32_t)i + 1);
        detect::JoinMeteorPieces(t.data(), (int32_t)t.size(), detect::ThresholdsInFrames(25.0));
        std::vector<int32_t> written, segments;
        for (const auto& d : t)
            if (d.verdict == detect::Verdict::Written) {
                written.push_back(d.meteor);
                segments.push_back(d.segments);
                // Entries in frame order, each frame once.
                for (int32_t k = 1; k < d.segments; ++k) EXPECT_LT(d.frame[k - 1], d.frame[k]);
            } else {
                EXPECT_STREQ(d.rule, c.rule) << "piece " << d.meteor;
            }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(segments, c.segments);
    }
}

TEST(MeteorPieces, JoinedEntryKeepsTheStrongerPiecesFiguresAndEveryEntry) {
    std::vector<detect::MeteorDetection> t(2);
    Fill(&t[0], {10, 20, 50, 50, 3.0, 2.0, 14.0, 40.0}, 1);
    Fill(&t[1], {30, 40, 50, 50, 3.0, 2.0, 8.0, 45.0}, 2);
    detect::JoinMeteorPieces(t.data(), 2, detect::ThresholdsInFrames(25.0));
    ASSERT_EQ(t[0].verdict, detect::Verdict::Written);
    EXPECT_EQ(t[1].verdict, detect::Verdict::Joined);
    EXPECT_EQ(t[0].phi, 40.0);
    ASSERT_EQ(t[0].segments, 22);
    // The weaker piece's entries follow with their own positions and intensities.
    EXPECT_EQ(t[0].frame[11], 30.0);
    EXPECT_EQ(t[0].column[11], t[1].column[0]);
    EXPECT_EQ(t[0].intensity[21], 140);
}

} // namespace

// A faint track on an engine detection's line within its frames is a piece of it, however far its
// frames are off along the line; another meteor crossing the line is not.
TEST(MeteorPieces, AFaintTrackOnADetectionsLineInItsFramesIsAPieceOfIt) {
    struct Case {
        const char* what;
        Piece piece;
        bool onTrack;
    };
    // The engine's detection: 15 pixels a frame, frames 25..88.
    const Piece whole = {25, 88, 100, 50, 15.0 * 0.6, 15.0 * 0.8, 40.0, 30.0};
    const Case cases[] = {
        {"on the line, its frames one behind (15 pixels along the line)",
         {66, 78, 100 - 9.0, 50 - 12.0, 15.0 * 0.6, 15.0 * 0.8, 25.0, 30.0},
         true},
        {"on the line at a slower measured speed", {66, 78, 298, 314, 6.0, 8.0, 25.0, 30.0}, true},
        {"another meteor crossing the line in frame 66", {60, 72, 796, 54, -6.0, 6.0, 25.0, 30.0}, false},
        {"on the line, long after the detection",
         {120, 130, 100, 50, 15.0 * 0.6, 15.0 * 0.8, 25.0, 30.0},
         false},
    };
    auto w = std::make_unique<detect::MeteorDetection>();
    auto d = std::make_unique<detect::MeteorDetection>();
    Fill(w.get(), whole, 1);
    for (const Case& c : cases) {
        Fill(d.get(), c.piece, 2);
        EXPECT_EQ(detect::OnTrackOf(*d, *w), c.onTrack) << c.what;
    }
}

// Two meteors that cross at one place in one frame are no duplicates: each runs on along its own line,
// and the duplicate merge kept only the stronger. One meteor measured twice still merges.
TEST(MeteorPieces, MeteorsCrossingAtOnePlaceInOneFrameAreBothWritten) {
    struct Case {
        const char* what;
        Piece a, b;
        std::vector<detect::Verdict> merged;
    };
    // A long meteor at 6 pixels a frame along row 200, at column 320 in frame 36. Each other light
    // passes (320, 200) in frame 36 too, so one entry of each shares a place with the long one's.
    const Piece along = {20, 60, 320 - 6.0 * 36.0, 200, 6.0, 0.0, 58.0, 90.0};
    auto through = [](int32_t first, int32_t last, double dc, double dr, double mle) {
        return Piece{first, last, 320 - dc * 36.0, 200 - dr * 36.0, dc, dr, mle, 0.0};
    };
    constexpr detect::Verdict kW = detect::Verdict::Written, kJ = detect::Verdict::Joined;
    const Case cases[] = {
        {"a short bright meteor crossing at 120 degrees", along, through(35, 38, -3.2, 5.5, 49.0), {kW, kW}},
        {"a meteor crossing at right angles, stronger than the long one",
         along,
         through(30, 44, 0.0, -6.0, 70.0),
         {kW, kW}},
        {"the same meteor measured again over part of its frames",
         along,
         through(30, 44, 6.0, 0.0, 40.0),
         {kW, kJ}},
        {"a light at 10 degrees to it, too near in direction to tell apart",
         along,
         through(33, 40, 5.9, 1.0, 40.0),
         {kW, kJ}},
        {"a light of two entries", along, through(36, 37, -3.2, 5.5, 49.0), {kW, kJ}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<detect::MeteorDetection> t(2);
        Fill(&t[0], c.a, 1);
        Fill(&t[1], c.b, 2);
        for (auto& d : t) d.fps = 25.0;
        // The fixture shows the fault: the two share a place in one frame.
        ASSERT_TRUE(detect::SharePlace(t[0], t[1], 3.0));
        detect::ReprocessParameters p = {};
        p.phitolerance = 5.0, p.rhotolerance = 10.0, p.timetolerance = 0.5, p.pixeltolerance = 3.0;
        detect::MergeDuplicates(t.data(), 2, p);
        EXPECT_EQ((std::vector<detect::Verdict>{t[0].verdict, t[1].verdict}), c.merged);
    }
}

// A fireball on a fisheye lens: its track bends on the picture, it brakes, and its bright head's measured
// place wanders over the lit disc. The pieces the walk measured follow one smooth curve and become one
// entry; two lights whose motions do not join smoothly stay apart.
TEST(MeteorPieces, PiecesOfACurvedFireballBecomeOneEntry) {
    struct Curved {
        int32_t first, last;
        double c0, c1, c2, r0, r1, r2; // column and row against frame: c0 + c1 f + c2 f^2
        double wander;                 // amplitude of the head's wander, pixels
        double mle;
    };
    auto fill = [](detect::MeteorDetection* d, const Curved& p, int32_t number) {
        *d = detect::MeteorDetection{};
        d->meteor = number;
        d->mle = p.mle;
        int32_t n = 0;
        for (int32_t f = p.first; f <= p.last; ++f, ++n) {
            d->frame[n] = f;
            d->column[n] = p.c0 + f * (p.c1 + f * p.c2) + p.wander * std::sin(1.3 * f);
            d->row[n] = p.r0 + f * (p.r1 + f * p.r2) + p.wander * std::cos(2.1 * f);
            d->intensity[n] = 20000 + 300 * f; // brightening to its flare
        }
        d->segments = n;
    };
    struct Case {
        const char* what;
        std::vector<Curved> pieces;
        std::vector<int32_t> written;
    };
    // Along a parabola: 4 pixels a frame across, bending by 0.03 pixels a frame^2 (the direction turns by
    // about 30 degrees over 60 frames), the head's place wandering by 5 pixels.
    const Curved a = {5, 30, 100, 4.0, 0.0, 200, 0.5, 0.03, 5.0, 40.0};
    const Curved b = {36, 64, 100, 4.0, 0.0, 200, 0.5, 0.03, 5.0, 45.0};
    const Curved c = {8, 22, 100, 4.0, 0.0, 200, 0.5, 0.03, 5.0, 30.0};
    const Case cases[] = {
        {"two long pieces of one curved track with a hole", {a, b}, {2}},
        {"three pieces, one overlapping another's frames", {a, b, c}, {2}},
        {"a light leaving the first piece's end at right angles",
         {a,
          {36, 64, 100 + 4.0 * 33, 0.0, 0.0, 200 + 0.5 * 33 + 0.03 * 33 * 33 - 4.0 * 33, 4.0, 0.0, 1.0,
           45.0}},
         {1, 2}},
        {"a parallel track 40 pixels beside the second piece",
         {a, {36, 64, 100, 4.0, 0.0, 240, 0.5, 0.03, 1.0, 45.0}},
         {1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<detect::MeteorDetection> t(k.pieces.size());
        for (size_t i = 0; i < k.pieces.size(); ++i) fill(&t[i], k.pieces[i], (int32_t)i + 1);
        detect::JoinMeteorPieces(t.data(), (int32_t)t.size(), detect::ThresholdsInFrames(25.0));
        std::vector<int32_t> written;
        for (const auto& d : t)
            if (d.verdict == detect::Verdict::Written) written.push_back(d.meteor);
        EXPECT_EQ(written, k.written);
    }
}
