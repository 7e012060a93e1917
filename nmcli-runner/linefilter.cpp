// SPDX-License-Identifier: GPL-2.0-or-later
#include "linefilter.h"

#include <cstring>
#include <string.h>

LineFilter::LineFilter(QByteArray needle) : needle_(std::move(needle)) {}

void LineFilter::feed(const char *data, size_t size, std::string &kept)
{
    const char *end = data + size;
    while (data < end) {
        const auto *lineFeed = static_cast<const char *>(std::memchr(data, '\n', end - data));
        if (!lineFeed) {
            partialLine_.append(data, end);
            return;
        }
        if (partialLine_.empty()) {
            keepIfMatching(data, lineFeed - data, kept);
        } else {
            partialLine_.append(data, lineFeed);
            keepIfMatching(partialLine_.data(), partialLine_.size(), kept);
            partialLine_.clear();
        }
        data = lineFeed + 1;
    }
}

void LineFilter::finish(std::string &kept)
{
    if (!partialLine_.empty())
        keepIfMatching(partialLine_.data(), partialLine_.size(), kept);
    partialLine_.clear();
}

void LineFilter::keepIfMatching(const char *line, size_t size, std::string &kept) const
{
    if (!memmem(line, size, needle_.constData(), size_t(needle_.size())))
        return;
    kept.append(line, size);
    kept.push_back('\n');
}
