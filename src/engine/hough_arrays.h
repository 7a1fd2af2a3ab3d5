// Look-up tables of the engine's Hough transform, rebuilt at every per-file start from the image size
// and the settings: the rho grid, the angle hash with kphi, the per-row and per-column rho and
// along-line tables, the per-angle extents, the block neighbour references and the slant offsets
// (presum) of the track refinement. No trigonometry is left for the per-pixel loops.
#pragma once

namespace engine {

// The rho grid from rowcenter and colcenter (called by the dimension checks).
void PresetRhoGrid();

// Angle hash, kphi, angle set, per-column and per-row tables and per-angle extents.
void Preset_Hough_Arrays();

// Nine neighbour references of every block of the block grid.
void Preset_Block_Neighbours();

// Slant angles and the presum table of the track refinement.
void Preset_Presum();

} // namespace engine
