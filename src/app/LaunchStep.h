#pragma once

#include "platform/ApplicationBundle.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace parlor
{

// Carries the answer of the QML launch alert (a signal defined in QML) to a coroutine.
class LaunchAlertAnswer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void take(int index) { emit answered(index); }
signals:
    void answered(int index);
};

// The launch step, once the main window is shown: the offer to move into ~/Applications (and
// the relaunch from there), then, unless a relaunch is under way, the application icon and, when
// running from ~/Applications, the user's desktop entry and `startUpdater` with the bundle.
// `launchAlert` is Main.qml's alert. Runs on the main thread.
using UpdaterStart = std::function<void(const QString& bundleRoot, const BundleInfo& bundle)>;
QCoro::Task<void> runLaunchStep(QObject* launchAlert, UpdaterStart startUpdater);

} // namespace parlor
