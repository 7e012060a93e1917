// SPDX-License-Identifier: GPL-2.0-or-later
#include "menuanswer.h"

#define MENU_ERROR(name) const char name[] = "org.greeter.NetworkMenu1.Error." #name

namespace MenuError {
MENU_ERROR(InvalidArgument);
MENU_ERROR(Timeout);
MENU_ERROR(WrongPassword);
MENU_ERROR(ActivationFailed);
MENU_ERROR(DeactivationFailed);
MENU_ERROR(DisconnectFailed);
MENU_ERROR(DeletionFailed);
MENU_ERROR(NetworkManagerNotRunning);
MENU_ERROR(NetworkNotFound);
MENU_ERROR(NotFound);
MENU_ERROR(NotActive);
MENU_ERROR(Cancelled);
MENU_ERROR(Failed);
} // namespace MenuError

namespace {

// nmcli's exit statuses, as its manual lists them.
enum NmcliExit {
    InvalidInput = 2,
    TimeoutExpired = 3,
    ActivationFailed = 4,
    DeactivationFailed = 5,
    DisconnectFailed = 6,
    DeletionFailed = 7,
    NotRunning = 8,
    DoesNotExist = 10,
};

// A wrong pre-shared key fails the activation as "Secrets were required, but not
// provided": the handshake fails, NetworkManager asks for the key again, and no
// agent answers for a caller with no session.
bool saysSecretsWereMissing(const QByteArray &message)
{
    return message.toLower().contains("secrets");
}

const char *errorOfExit(int code, const QByteArray &message, Missing missing)
{
    switch (code) {
    case InvalidInput:
        return MenuError::InvalidArgument;
    case TimeoutExpired:
        return MenuError::Timeout;
    case ActivationFailed:
        return saysSecretsWereMissing(message) ? MenuError::WrongPassword
                                               : MenuError::ActivationFailed;
    case DeactivationFailed:
        return MenuError::DeactivationFailed;
    case DisconnectFailed:
        return MenuError::DisconnectFailed;
    case DeletionFailed:
        return MenuError::DeletionFailed;
    case NotRunning:
        return MenuError::NetworkManagerNotRunning;
    case DoesNotExist:
        return missing == Missing::Network ? MenuError::NetworkNotFound : MenuError::NotFound;
    default:
        return MenuError::Failed;
    }
}

QString messageOf(const CapturedRun &run, const QString &secret)
{
    QString message = QString::fromUtf8(run.err.trimmed());
    if (message.isEmpty())
        message = QString::fromUtf8(run.out.trimmed());
    if (message.isEmpty())
        message = QStringLiteral("nmcli exited with %1").arg(*run.exitCode);
    // nmcli quotes an argument it could not place, the password among them.
    if (!secret.isEmpty())
        message.replace(secret, QStringLiteral("***"));
    return message;
}

} // namespace

MenuAnswer succeeded(QVariantList arguments)
{
    return {std::move(arguments), QString(), QString()};
}

MenuAnswer failure(const char *error, const QString &message)
{
    return {{}, QString::fromLatin1(error), message};
}

MenuAnswer answerOf(const CapturedRun &run, Missing missing, const QString &secret)
{
    if (run.succeeded())
        return succeeded();
    switch (run.outcome) {
    case NmcliOutcome::Exited:
        return failure(errorOfExit(*run.exitCode, run.err, missing), messageOf(run, secret));
    case NmcliOutcome::KilledBySignal:
        return failure(MenuError::Failed, QStringLiteral("nmcli was ended by a signal"));
    default:
        return failure(MenuError::Failed, QStringLiteral("nmcli could not be run"));
    }
}
