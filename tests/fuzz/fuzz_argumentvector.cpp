// SPDX-License-Identifier: GPL-2.0-or-later
// Bus texts on their way to nmcli: the argument vector and the command text of
// the debug line. Input: a byte that picks the secret argument, then the texts,
// separated by NUL bytes (a bus string holds none).
#include "argumentvector.h"
#include "commandtext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Well-formed UTF-8 as the bus demands it: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool isWellFormedUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const unsigned char *end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int continuation;
        uint32_t point;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            point = lead & 0x07;
        } else {
            return false;
        }
        for (int i = 0; i < continuation; ++i) {
            if (p == end || (*p & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (*p++ & 0x3F);
        }
        const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[continuation] || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
    }
    return true;
}

// Qt's UTF-8 decoder, which the bus library uses for every string it receives,
// drops a byte order mark at the very start; nothing else of a well-formed text
// changes on the way.
QByteArray asDecodedByTheBusLibrary(const QByteArray &bytes)
{
    return bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes;
}

QString referenceCommandText(const QStringList &arguments, std::optional<int> secret)
{
    QString text = QStringLiteral("nmcli");
    for (int i = 0; i < arguments.size(); ++i)
        text += QStringLiteral(" ") + (secret == i ? QStringLiteral("********") : arguments.at(i));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QList<QByteArray> pieces =
        QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1)).split('\0');
    QStringList texts;
    for (const QByteArray &piece : pieces)
        texts.append(QString::fromUtf8(piece));

    const ArgumentVector vector(texts);
    char *const *argv = vector.argv();
    require(std::strcmp(argv[0], "nmcli") == 0);
    for (int i = 0; i < texts.size(); ++i) {
        // One argument per text, its UTF-8 to the byte; a well-formed text
        // arrives as it was sent, less what the decoding took.
        require(argv[i + 1] != nullptr);
        const QByteArray argument(argv[i + 1]);
        require(argument == texts.at(i).toUtf8());
        if (isWellFormedUtf8(pieces.at(i)))
            require(argument == asDecodedByTheBusLibrary(pieces.at(i)));
    }
    require(argv[texts.size() + 1] == nullptr);

    // Position texts.size() stands for "no secret".
    const int pick = data[0] % (texts.size() + 1);
    const std::optional<int> secret = pick < texts.size() ? std::optional<int>(pick) : std::nullopt;
    const QString text = commandText(texts, secret);
    require(text == referenceCommandText(texts, secret));
    if (secret) {
        // Nothing of the secret shows: another secret gives the same text.
        QStringList other = texts;
        other[*secret] = texts.at(*secret) + QStringLiteral("-other");
        require(commandText(other, secret) == text);
    }
    return 0;
}
