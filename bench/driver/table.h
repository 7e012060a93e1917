// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QStringList>

// Plain-text table in blocks: each block has its own header and column widths,
// so that the latency and the target lines can share one printout.
class Table
{
public:
    void header(const QStringList &cells);
    void row(const QStringList &cells);
    QString text() const;

private:
    struct Block
    {
        QStringList header;
        QList<QStringList> rows;
    };
    QList<Block> blocks_;
};
