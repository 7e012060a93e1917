// SPDX-License-Identifier: GPL-2.0-or-later
#include "englishenvironment.h"

#include <cstring>
#include <unistd.h>

EnglishEnvironment::EnglishEnvironment()
{
    static char lang[] = "LANG=en_US.UTF-8";
    static char language[] = "LANGUAGE=en_US";
    for (char **variable = environ; *variable; ++variable) {
        // Inherited settings are left out before the new ones are appended, so neither name
        // appears twice with different values; others, such as PATH, pass through unchanged.
        if (std::strncmp(*variable, "LANG=", 5) != 0 &&
            std::strncmp(*variable, "LANGUAGE=", 9) != 0)
            pointers_.push_back(*variable);
    }
    pointers_.push_back(lang);
    pointers_.push_back(language);
    pointers_.push_back(nullptr);
}
