#pragma once

namespace quillon {

// Chooses how the windows draw the web views, before the first window exists: where OpenGL is
// only a software rasterizer (a virtual machine, a remote desktop, a display without a GPU
// driver), Qt Quick's software renderer takes the place of OpenGL, which there costs more
// processor time and memory for the same picture. With a GPU, nothing changes; a choice made
// through QT_QUICK_BACKEND or QSG_RHI_BACKEND is left as it is.
void choose_scene_graph();

}  // namespace quillon
