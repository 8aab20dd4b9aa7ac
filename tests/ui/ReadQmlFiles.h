#pragma once

#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QStringList>

namespace parlor::test
{

// The names of the QML files an engine reads, in order, while it lives; for tests of what a
// window reads before it shows.
class ReadQmlFiles : public QQmlAbstractUrlInterceptor
{
public:
    explicit ReadQmlFiles(QQmlEngine& engine)
        : m_engine(engine)
    {
        m_engine.addUrlInterceptor(this);
    }
    ~ReadQmlFiles() override { m_engine.removeUrlInterceptor(this); }
    ReadQmlFiles(const ReadQmlFiles&) = delete;
    ReadQmlFiles& operator=(const ReadQmlFiles&) = delete;

    QUrl intercept(const QUrl& url, DataType type) override
    {
        if (type == QmlFile)
            files << url.fileName();
        return url;
    }
    bool has(const char* file) const { return files.contains(QString::fromLatin1(file)); }
    std::string list() const { return files.join(u' ').toStdString(); }

    QStringList files;

private:
    QQmlEngine& m_engine;
};

} // namespace parlor::test
