#pragma once

#include "ParlorvineUpdateUserDriver.h"
#include "platform/SelfUpdater.h"

#include <QObject>

#include <memory>

namespace parlor
{

class ViewerModel;

// The self-update of a program that runs from ~/Applications (the name is the design's): the
// user driver first, then the updater, which checks once when started.
class MacAutoUpdater : public QObject
{
    Q_OBJECT
public:
    MacAutoUpdater(
        const QString& bundleRoot, const BundleInfo& bundle, ViewerModel& model, QObject* parent = nullptr);
    ~MacAutoUpdater() override;

    ParlorvineUpdateUserDriver& userDriver() { return *m_userDriver; }

    // Starts the updater and checks at once; a bundle without a usable feed or key logs
    // "start_failed=" under "UPDATE" and does nothing more.
    void startUpdater();

private:
    std::unique_ptr<ParlorvineUpdateUserDriver> m_userDriver;
    std::unique_ptr<SelfUpdater> m_updater;
};

} // namespace parlor
