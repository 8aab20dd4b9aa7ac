/*
 * Probes OpenGL with a temporary offscreen surface and context, reads the renderer string and
 * hands it to isSoftwareRasterizer; a match switches Qt Quick to its software renderer. The
 * cheaper checks of environment and platform come first, so no context is made when they settle
 * the matter. On every other path Qt's default stays untouched.
 */
#include "RenderBackend.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace parlor
{

bool isSoftwareRasterizer(QByteArrayView renderer)
{
    // Lower case lets "Software Rasterizer" match as well; an empty name matches nothing.
    const QByteArray name = renderer.toByteArray().toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast")
        || name.contains("software rasterizer");
}

void chooseSceneGraphBackend()
{
    const QString tag = QStringLiteral("RENDER");
    // Being set is enough: the value is not looked at.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        diagLog(tag, QStringLiteral("backend=user_choice"));
        return;
    }
    // Platforms without windows on a screen have no OpenGL to ask.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        diagLog(tag, QStringLiteral("backend=default opengl=unavailable"));
        return;
    }
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, since the string belongs to OpenGL; null becomes
    // an empty name, which keeps the default backend.
    const QByteArray name = renderer ? QByteArray(renderer) : QByteArray();
    context.doneCurrent();
    if (isSoftwareRasterizer(name)) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        diagLog(tag, QStringLiteral("backend=software opengl=") + QString::fromUtf8(name));
    } else {
        diagLog(tag, QStringLiteral("backend=default opengl=") + QString::fromUtf8(name));
    }
}

} // namespace parlor
