#include "RenderBackend.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>

namespace parlor
{

GraphicsEnvironment currentGraphicsEnvironment()
{
    GraphicsEnvironment environment;
    environment.libglAlwaysSoftware = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE");
    environment.galliumDriver = qEnvironmentVariable("GALLIUM_DRIVER");
    environment.renderNodes = QDir(QStringLiteral("/dev/dri"))
                                  .entryList({ QStringLiteral("renderD*") }, QDir::System | QDir::Files);
    return environment;
}

bool expectsSoftwareOpenGL(const GraphicsEnvironment& environment)
{
    const QString forced = environment.libglAlwaysSoftware.trimmed().toLower();
    if (!forced.isEmpty() && forced != QLatin1String("0") && forced != QLatin1String("false"))
        return true;
    const QString gallium = environment.galliumDriver.trimmed().toLower();
    if (gallium == QLatin1String("llvmpipe") || gallium == QLatin1String("softpipe")
        || gallium == QLatin1String("swrast"))
        return true;
    return environment.renderNodes.isEmpty();
}

void chooseSceneGraphBackend()
{
    const QString tag = QStringLiteral("RENDER");
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        diagLog(tag, QStringLiteral("backend=user_choice"));
        return;
    }
    // Platforms without windows on a screen draw with the software renderer anyway.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    const GraphicsEnvironment environment = currentGraphicsEnvironment();
    if (expectsSoftwareOpenGL(environment)) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        diagLog(tag, QStringLiteral("backend=software gpu_nodes=%1").arg(environment.renderNodes.size()));
    } else {
        diagLog(tag, QStringLiteral("backend=default gpu_nodes=%1").arg(environment.renderNodes.size()));
    }
}

} // namespace parlor
