#pragma once

#include <QString>
#include <QStringList>

namespace parlor
{

// What decides whether OpenGL would rasterise on the CPU here.
struct GraphicsEnvironment {
    QString libglAlwaysSoftware; // LIBGL_ALWAYS_SOFTWARE
    QString galliumDriver; // GALLIUM_DRIVER
    QStringList renderNodes; // /dev/dri/renderD*: one per GPU with a kernel driver
};

GraphicsEnvironment currentGraphicsEnvironment();

// Whether Mesa would run OpenGL on a CPU rasteriser (llvmpipe, softpipe, swrast): forced by the
// environment, or no GPU to render on.
bool expectsSoftwareOpenGL(const GraphicsEnvironment& environment);

// Qt Quick on a CPU-rasterised OpenGL spends about five times the CPU of its own software
// renderer on every frame of the remote screen: without a GPU, and unless the user chose a
// backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND), the software renderer is used. Asking OpenGL
// itself would cost a context (about 90 ms at start on a CPU rasteriser); the device nodes say
// as much for nothing. Call after the application object exists and before the first window.
// Logs the choice under "RENDER".
void chooseSceneGraphBackend();

} // namespace parlor
