#pragma once

#include <QByteArrayView>

namespace parlor
{

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU (Mesa's llvmpipe,
// softpipe and swrast).
bool isSoftwareRasterizer(QByteArrayView renderer);

// Qt Quick on a CPU-rasterised OpenGL spends about five times the CPU of its own software
// renderer on every frame of the remote screen: without a GPU, and unless the user chose a
// backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND), the software renderer is used. Call after the
// application object exists and before the first window. Logs the choice under "RENDER".
void chooseSceneGraphBackend();

} // namespace parlor
