// SPDX-License-Identifier: GPL-2.0-or-later
#include "plantedfile.h"

#include "readfile.h"
#include "writefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts an obstacle at a path and later tells whether it and a victim file beside it survived. The
// constructor writes the victim, creates the obstacle and records success in planted_, which a
// test must check before it trusts the two survival checks. Those compare the disk with what was
// planted, and the destructor removes both.
const QByteArray VictimContent = "somebody else's data: successfully yes\n";

} // namespace

PlantedFile::PlantedFile(Kind kind, const QString &path, const QString &linkTarget)
    : kind_(kind), path_(path), victim_(QFileInfo(path).path() + QStringLiteral("/victim"))
{
    const QByteArray encodedPath = QFile::encodeName(path);
    // The victim comes first because a hard link needs an existing file; if it fails, planted_
    // stays false.
    if (!writeFile(victim_, VictimContent))
        return;
    switch (kind) {
    case SymbolicLink:
        planted_ = QFile::link(linkTarget, path);
        break;
    case DanglingSymbolicLink:
        // The same suffix is looked for in victimUntouched(), which finds a file there if somebody
        // wrote through the link.
        planted_ = QFile::link(linkTarget + QStringLiteral(".absent"), path);
        break;
    case HardLink:
        planted_ = ::link(QFile::encodeName(victim_).constData(), encodedPath.constData()) == 0;
        break;
    case ForeignFile:
        // Giving the file away needs privilege; without it the file exists but planted_ is false.
        planted_ =
            writeFile(path, VictimContent) && ::chown(encodedPath.constData(), 65534, 65534) == 0;
        break;
    case Directory:
        planted_ = QDir().mkdir(path);
        break;
    case NamedPipe:
        planted_ = ::mkfifo(encodedPath.constData(), 0666) == 0;
        break;
    }
}

PlantedFile::~PlantedFile()
{
    // A directory needs rmdir, which succeeds only while it is empty. For a link, remove() takes
    // the link and leaves its target.
    if (kind_ == Directory)
        QDir().rmdir(path_);
    else
        QFile::remove(path_);
    QFile::remove(victim_);
}

bool PlantedFile::victimUntouched() const
{
    return fileContent(victim_) == VictimContent &&
           !QFile::exists(victim_ + QStringLiteral(".absent"));
}

bool PlantedFile::stillInPlace() const
{
    struct stat status
    {
    };
    // lstat() looks at the link itself; stat() would follow it and fail on a dangling one.
    if (::lstat(QFile::encodeName(path_).constData(), &status) != 0)
        return false;
    switch (kind_) {
    case SymbolicLink:
    case DanglingSymbolicLink:
        return S_ISLNK(status.st_mode);
    case HardLink:
        // The two names are path_ and victim_. Replacing either with a new file drops the count to
        // 1, even if the content is equal.
        return S_ISREG(status.st_mode) && status.st_nlink == 2;
    case ForeignFile:
        return S_ISREG(status.st_mode) && status.st_uid == 65534 &&
               fileContent(path_) == VictimContent;
    case Directory:
        return S_ISDIR(status.st_mode);
    case NamedPipe:
        return S_ISFIFO(status.st_mode);
    }
    return false;
}

QString PlantedFile::kindName(Kind kind)
{
    switch (kind) {
    case SymbolicLink:
        return QStringLiteral("symbolic link");
    case DanglingSymbolicLink:
        return QStringLiteral("dangling symbolic link");
    case HardLink:
        return QStringLiteral("hard link");
    case ForeignFile:
        return QStringLiteral("another user's file");
    case Directory:
        return QStringLiteral("directory");
    case NamedPipe:
        return QStringLiteral("named pipe without reader");
    }
    return QString();
}
