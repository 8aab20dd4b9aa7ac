#pragma once

#include "platform/UpdateFeed.h"

#include <QString>

#include <functional>

namespace parlor
{

// The answers of the update-found and ready-to-install steps.
enum class UpdateChoice { Install = 1, Dismiss = 2 };

// What the updater asks of the user interface, step by step; every call comes on the main
// thread. Replies and acknowledgements may be given later, once each.
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;

    virtual void showUpdateFound(const UpdateItem& item, std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateNotFound(std::function<void()> acknowledgement) = 0;
    virtual void showUpdaterError(const QString& error, std::function<void()> acknowledgement) = 0;
    virtual void showDownloadInitiated(std::function<void()> cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveDataOfLength(quint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) = 0;
    virtual void dismissUpdateInstallation() = 0;
    virtual void showUpdateInFocus() = 0;
};

} // namespace parlor
