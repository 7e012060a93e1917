/*
 * Prepares what an nmcli run is started with, its argument array and an English environment, and a
 * printable form of the command with the secret masked. Both arrays hold plain pointers and end
 * with a null pointer, so the object that built one must outlive its use.
 */
#include "commandline.h"

#include <cstring>
#include <unistd.h>

ArgumentVector::ArgumentVector(const QStringList &arguments)
{
    encoded_.reserve(size_t(arguments.size()));
    // Two more than the arguments, for the program name and the closing null: three arguments take
    // five pointers.
    pointers_.reserve(size_t(arguments.size()) + 2);
    static char program[] = "nmcli";
    pointers_.push_back(program);
    for (const QString &argument : arguments) {
        encoded_.push_back(argument.toUtf8());
        pointers_.push_back(encoded_.back().data());
    }
    pointers_.push_back(nullptr);
}

EnglishEnvironment::EnglishEnvironment()
{
    static char lang[] = "LANG=en_US.UTF-8";
    static char language[] = "LANGUAGE=en_US";
    for (char **variable = environ; *variable; ++variable) {
        // With the "=" in the comparison, just these exact names are dropped; a variable such as
        // LANGX would stay.
        if (std::strncmp(*variable, "LANG=", 5) != 0 &&
            std::strncmp(*variable, "LANGUAGE=", 9) != 0)
            pointers_.push_back(*variable);
    }
    pointers_.push_back(lang);
    pointers_.push_back(language);
    pointers_.push_back(nullptr);
}

QString commandText(const QStringList &arguments, std::optional<int> secretArgument)
{
    QString text = QStringLiteral("nmcli");
    for (int position = 0; position < arguments.size(); ++position) {
        text += QLatin1Char(' ');
        // Positions count from 0 and leave out "nmcli": arguments "a" and "b" with secret position
        // 1 give "nmcli a ********".
        if (secretArgument && *secretArgument == position)
            text += QLatin1String("********");
        else
            text += arguments.at(position);
    }
    return text;
}
