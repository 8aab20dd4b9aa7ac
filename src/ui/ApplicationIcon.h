#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace parlor
{

// The program's icon as the screens show it: aspect-fitted into `size` and clipped to a rounded
// square whose corner radius is `cornerFraction` of the smaller side. Clipping here rather than in
// the scene: Qt Quick's software renderer (offscreen, machines without a GPU) draws no shader
// effect, so an OpacityMask would leave the corners square. Transparent outside the clip.
QImage roundedIcon(const QImage& source, QSize size, double cornerFraction);

// Serves "image://appicon/<cornerFraction>" from the resources' ":/Parlorvine.png" at the
// requested size (the image's own size when none is asked for). A missing or unreadable
// resource gives a null image, so the screen shows its stand-in.
class ApplicationIconProvider : public QQuickImageProvider
{
public:
    static constexpr auto resourcePath = ":/Parlorvine.png";

    ApplicationIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace parlor
