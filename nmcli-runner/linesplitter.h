// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstring>
#include <string>

// Splits a byte stream, fed in pieces of any size, at line feeds. Each line goes
// to `take(data, size, endsInLineFeed)` without its line feed; a last piece with
// none is a line too, handed over by finish(). Lines have no length limit. `take`
// answers false to stop, and feed() then answers false as well.
class LineSplitter
{
public:
    template<typename Take> bool feed(const char *data, size_t size, Take &&take)
    {
        const char *const end = data + size;
        while (data < end) {
            const auto *lineFeed =
                static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
            if (!lineFeed) {
                partialLine_.append(data, end);
                return true;
            }
            bool goOn;
            if (partialLine_.empty()) {
                goOn = take(data, size_t(lineFeed - data), true);
            } else {
                partialLine_.append(data, lineFeed);
                goOn = take(partialLine_.data(), partialLine_.size(), true);
                partialLine_.clear();
            }
            if (!goOn)
                return false;
            data = lineFeed + 1;
        }
        return true;
    }

    template<typename Take> void finish(Take &&take)
    {
        if (!partialLine_.empty())
            take(partialLine_.data(), partialLine_.size(), false);
        partialLine_.clear();
    }

private:
    std::string partialLine_;
};
