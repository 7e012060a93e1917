// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "linesplitter.h"

#include <QByteArray>
#include <string>

// Keeps the lines of a byte stream that contain a fixed byte string (a plain,
// case-sensitive substring test). Each kept line is appended to the output
// followed by exactly one line feed; a last piece without a line feed counts as a
// line.
class LineFilter
{
public:
    explicit LineFilter(QByteArray needle);

    void feed(const char *data, size_t size, std::string &kept);
    void finish(std::string &kept);

private:
    void keepIfMatching(const char *line, size_t size, std::string &kept) const;

    QByteArray needle_;
    LineSplitter splitter_;
};
