#pragma once

#include "model/ObservableProperty.h"
#include "model/OneShot.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>

namespace parlor
{

// One alert of the model, with its texts already localised. Buttons are listed first to last;
// the answer names the chosen one by index.
struct ModelAlert {
    QString style; // "informational" or "warning"
    QString messageText;
    QString informativeText;
    QStringList buttons;
    bool hasTextField = false; // the session-code prompt's one-line field
    QString textFieldPlaceholder;
};

struct ModelAlertAnswer {
    int button = -1; // -1: dismissed without a button (or the model went away)
    QString fieldText;
};

// The alerts of the model. The error alert: a failure of what the user asked for, said in
// `errorMessage` while `showsError` (which the main window writes back to false when the alert is
// dismissed). The questions that the model asks the screens, one at a time, in the order asked:
// the main window shows `current` while `isShowing` and reports the button with `answer`; the
// model awaits the answer without blocking anything. Questions still open when this object goes
// away are answered as dismissed.
class ModelAlerts final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isShowing READ isShowing NOTIFY currentChanged)
    Q_PROPERTY(QVariantMap current READ current NOTIFY currentChanged)
    PARLOR_OBSERVABLE(bool, showsError, setShowsError) = false;
    PARLOR_OBSERVABLE_READONLY(QString, errorMessage, setErrorMessage);

public:
    // `setStatusText` writes the status line, which a presented error changes too.
    explicit ModelAlerts(std::function<void(const QString&)> setStatusText = {}, QObject* parent = nullptr);
    ~ModelAlerts() override;

    // The error alert with the error's text in the user's language; the log keeps the error's own
    // wording.
    void presentError(const std::exception& error);
    void presentError(const std::exception_ptr& error);
    void presentErrorMessage(const QString& message);

    OneShot<ModelAlertAnswer> present(ModelAlert alert);

    bool isShowing() const { return !m_queue.isEmpty(); }
    QVariantMap current() const;
    const ModelAlert* currentAlert() const { return m_queue.isEmpty() ? nullptr : &m_queue.first().alert; }

    // Answers the alert on screen; nothing when none is shown.
    Q_INVOKABLE void answer(int button, const QString& fieldText = {});

Q_SIGNALS:
    void currentChanged();

private:
    struct Pending {
        ModelAlert alert;
        OneShot<ModelAlertAnswer> reply;
    };
    QList<Pending> m_queue;
    std::function<void(const QString&)> m_setStatusText;
};

} // namespace parlor
