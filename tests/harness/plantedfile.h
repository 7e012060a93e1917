// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Something a hostile local user could leave at a fixed output path before the
// service gets there, and the file it would like the service to damage or read.
class PlantedFile
{
public:
    enum Kind { SymbolicLink, DanglingSymbolicLink, HardLink, ForeignFile, Directory, NamedPipe };

    // Plants `kind` at `path`. `linkTarget` is how a symbolic link names the victim
    // from inside the service's namespace (the victim lies beside `path`).
    PlantedFile(Kind kind, const QString &path, const QString &linkTarget);
    ~PlantedFile();

    bool isPlanted() const { return planted_; }
    // The victim holds what it held, and nothing was created where a dangling
    // link points.
    bool victimUntouched() const;
    // The planted thing itself is still there, as it was.
    bool stillInPlace() const;

    static QString kindName(Kind kind);

private:
    Kind kind_;
    QString path_;
    QString victim_;
    bool planted_ = false;
};
