// The program's launch step alone, without windows: what the launch test copies into bundles and
// runs with a home and data folders of its own.
//
//   PARLORVINE_LAUNCH_ANSWER=N PARLORVINE_LAUNCH_REPORTS=FOLDER parlorvine_launch_probe
//
// The launch alert answers every question with button N (the first is 0). When the step is over
// the probe writes FOLDER/<pid>.json: where it ran from (its bundle, or null), the titles of the
// alerts it was shown, whether the application icon is set, whether the user's desktop entry
// exists and which bundle the updater was started with (or null); then it ends.
#include "LaunchStep.h"
#include "platform/ApplicationBundle.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace
{

constexpr int stepLimitMs = 60'000;

[[noreturn]] void giveUp(const char* why)
{
    std::fprintf(stderr, "launch probe: %s\n", why);
    std::exit(2);
}

// Main.qml's launch alert as runLaunchStep reaches it: `present` shows, `answered` answers.
class ScriptedLaunchAlert : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedLaunchAlert(int answer)
        : m_answer(answer)
    {
    }

    QJsonArray titles;

public slots:
    void present(const QVariant& title, const QVariant& message, const QVariant& buttons)
    {
        Q_UNUSED(message);
        titles.append(title.toString());
        const int answer = std::min<int>(m_answer, int(buttons.toStringList().size()) - 1);
        QTimer::singleShot(0, this, [this, answer] { emit answered(answer); });
    }

signals:
    void answered(int index);

private:
    int m_answer;
};

QCoro::Task<void> launch(ScriptedLaunchAlert* alert, QJsonObject* report)
{
    QJsonValue updater = QJsonValue::Null;
    co_await parlor::runLaunchStep(
        alert, [&updater](const QString& bundleRoot, const parlor::BundleInfo& bundle) {
            updater = QJsonObject { { "bundle", bundleRoot }, { "identifier", bundle.identifier } };
        });
    const std::optional<QString> bundle
        = parlor::bundleRootOfExecutable(QCoreApplication::applicationFilePath());
    const QString entry
        = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
              .filePath(QStringLiteral("applications/") + QString::fromLatin1(parlor::desktopEntryFileName));
    *report = QJsonObject { { "bundle", bundle ? QJsonValue(*bundle) : QJsonValue::Null },
        { "alerts", alert->titles }, { "icon", !QGuiApplication::windowIcon().isNull() },
        { "desktopEntry", QFile::exists(entry) }, { "updater", updater } };
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString reports = qEnvironmentVariable("PARLORVINE_LAUNCH_REPORTS");
    bool numeric = false;
    const int answer = qEnvironmentVariable("PARLORVINE_LAUNCH_ANSWER").toInt(&numeric);
    if (reports.isEmpty() || !numeric)
        giveUp("PARLORVINE_LAUNCH_REPORTS and PARLORVINE_LAUNCH_ANSWER must be set");
    QTimer::singleShot(stepLimitMs, [] { giveUp("the launch step did not end within 60 s"); });

    ScriptedLaunchAlert alert(answer);
    QJsonObject report;
    bool done = false;
    // A quit the step asks for (the relaunch) comes after the report: it is queued.
    QTimer::singleShot(0, [&] {
        [](ScriptedLaunchAlert* a, QJsonObject* r, bool* d) -> QCoro::Task<void> {
            co_await launch(a, r);
            *d = true;
            QCoreApplication::exit(0);
        }(&alert, &report, &done);
    });
    const int code = app.exec();
    if (!done)
        giveUp("the event loop ended before the launch step");
    QSaveFile file(QDir(reports).filePath(QString::number(QCoreApplication::applicationPid()) + ".json"));
    if (!file.open(QIODevice::WriteOnly))
        giveUp("cannot write the report");
    file.write(QJsonDocument(report).toJson(QJsonDocument::Compact));
    if (!file.commit())
        giveUp("cannot write the report");
    return code;
}

#include "LaunchProbe.moc"
