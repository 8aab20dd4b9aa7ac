// Packs one folder and says how it went: the archive's path and exit status 0, or the failure's
// text and exit status 1. The archive test runs it as a user without privileges.
#include "transfer/FolderArchive.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QString error;
    const QString archive = parlor::zipFolder(QFile::decodeName(argv[1]), &error);
    std::printf("%s\n", qPrintable(archive.isEmpty() ? error : archive));
    return archive.isEmpty() ? 1 : 0;
}
