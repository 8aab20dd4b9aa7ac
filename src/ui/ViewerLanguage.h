#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// The display language the user chose, kept in the settings under "Parlorvine.ViewerLanguage"
// ("ko" when absent). The text lookup keeps the same setting, told here when it is written, so
// writing it switches every text; screens read `code` in their lookups so that they redraw at once.
class ViewerLanguage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)

public:
    static constexpr const char* settingsKey = "Parlorvine.ViewerLanguage";
    static constexpr const char* defaultCode = "ko";

    explicit ViewerLanguage(QObject* parent = nullptr);

    QString code() const { return m_code; }
    void setCode(const QString& code);

signals:
    void codeChanged();

private:
    QString m_code;
};

} // namespace parlor
