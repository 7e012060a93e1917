// SPDX-License-Identifier: GPL-2.0-or-later
#include "linefilter.h"

#include <string.h>

// Each fed piece passes through the line splitter, which holds an unfinished line until a later
// piece or finish() completes it, so text split between two pieces is still found.
LineFilter::LineFilter(QByteArray needle) : needle_(std::move(needle)) {}

void LineFilter::feed(const char *data, size_t size, std::string &kept)
{
    splitter_.feed(data, size, [&](const char *line, size_t length, bool) {
        keepIfMatching(line, length, kept);
        return true;
    });
}

void LineFilter::finish(std::string &kept)
{
    splitter_.finish([&](const char *line, size_t length, bool) {
        keepIfMatching(line, length, kept);
        return true;
    });
}

void LineFilter::keepIfMatching(const char *line, size_t size, std::string &kept) const
{
    // The comparison is on raw bytes, and an empty needle matches every line.
    if (!memmem(line, size, needle_.constData(), size_t(needle_.size())))
        return;
    kept.append(line, size);
    kept.push_back('\n');
}
