// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <vector>

// The service's environment with LANG and LANGUAGE forced to English, for the child
// only; the strings themselves stay owned by the process environment.
class EnglishEnvironment
{
public:
    EnglishEnvironment();

    char *const *envp() const { return pointers_.data(); }

private:
    std::vector<char *> pointers_;
};
