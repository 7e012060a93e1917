// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "capturedrun.h"

#include <QString>
#include <QVariantList>

// What one call of the network menu answers: its reply's arguments, or one of the
// menu's errors with nmcli's message.
struct MenuAnswer
{
    QVariantList arguments;
    // Empty when the action worked.
    QString errorName;
    QString errorMessage;

    bool failed() const { return !errorName.isEmpty(); }
};

// The menu's error names, each "org.greeter.NetworkMenu1.Error." and one word.
namespace MenuError {
extern const char InvalidArgument[];
extern const char Timeout[];
extern const char WrongPassword[];
extern const char ActivationFailed[];
extern const char DeactivationFailed[];
extern const char DisconnectFailed[];
extern const char DeletionFailed[];
extern const char NetworkManagerNotRunning[];
extern const char NetworkNotFound[];
extern const char NotFound[];
extern const char NotActive[];
extern const char Cancelled[];
extern const char Failed[];
} // namespace MenuError

MenuAnswer succeeded(QVariantList arguments = {});
MenuAnswer failure(const char *error, const QString &message);

// What nmcli names with exit code 10 for this action.
enum class Missing { Profile, Network };

// The answer a run gives: success, or the error its exit status names (nmcli(1),
// EXIT STATUS) with the message nmcli printed, `secret` masked wherever it stands.
MenuAnswer answerOf(const CapturedRun &run, Missing missing = Missing::Profile,
                    const QString &secret = QString());
