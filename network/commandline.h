#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <vector>

// The argv of one nmcli run: "nmcli" and each argument as its UTF-8 bytes,
// NULL-terminated; every text stays exactly one argument.
class ArgumentVector
{
public:
    explicit ArgumentVector(const QStringList &arguments);
    ArgumentVector(const ArgumentVector &) = delete;
    ArgumentVector &operator=(const ArgumentVector &) = delete;

    char *const *argv() const { return pointers_.data(); }

private:
    std::vector<QByteArray> encoded_;
    std::vector<char *> pointers_;
};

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

// "nmcli" and the arguments separated by blanks, the secret one masked with a text
// that does not depend on it.
QString commandText(const QStringList &arguments, std::optional<int> secretArgument);
