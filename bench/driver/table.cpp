// SPDX-License-Identifier: GPL-2.0-or-later
#include "table.h"

#include <algorithm>

// Collects cells into blocks and lays them out only when the text is requested, because column
// widths depend on every row of a block. A header opens a new block, and later rows join the
// latest one.
void Table::header(const QStringList &cells)
{
    blocks_.append(Block{cells, {}});
}

void Table::row(const QStringList &cells)
{
    // A row added before any header gets a block with an empty header.
    if (blocks_.isEmpty())
        blocks_.append(Block{});
    blocks_.last().rows.append(cells);
}

QString Table::text() const
{
    QString text;
    for (const Block &block : blocks_) {
        QList<int> widths;
        // Widens the list as longer rows appear, so rows of one block may differ in length.
        const auto measure = [&widths](const QStringList &cells) {
            for (int column = 0; column < cells.size(); ++column) {
                if (widths.size() <= column)
                    widths.append(0);
                widths[column] = std::max(widths[column], int(cells[column].size()));
            }
        };
        measure(block.header);
        for (const QStringList &cells : block.rows)
            measure(cells);
        const auto line = [&widths](const QStringList &cells) -> QString {
            QString out;
            for (int column = 0; column < cells.size(); ++column) {
                // The first column is text, the others are numbers.
                const QString cell = column == 0 ? cells[column].leftJustified(widths[column])
                                                 : cells[column].rightJustified(widths[column]);
                out += (column == 0 ? QString() : QStringLiteral("  ")) + cell;
            }
            return out + QLatin1Char('\n');
        };
        int total = 0;
        for (int width : widths)
            total += width + 2;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        // Every column counted two extra for its gap, but the first has none: widths 5 and 3 sum
        // to 12, and the rule is 10 long.
        text += line(block.header) + QString(total - 2, QLatin1Char('-')) + QLatin1Char('\n');
        for (const QStringList &cells : block.rows)
            text += line(cells);
    }
    return text;
}
