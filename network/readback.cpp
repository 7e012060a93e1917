/*
 * Turns the output file of a finished nmcli run into the text of its first line, or into no value
 * when the file could not be opened.
 */
#include "readback.h"

#include "nmcli.h"
#include "outputfile.h"

std::optional<QString> readBackFirstLine(const char *path, int runStatus)
{
    // Without this check, text left by an earlier run could pass for this run's answer.
    if (runStatus == NmcliOutputFileUnavailable)
        return std::nullopt;
    const UniqueFd file = openOutputFileForReading(path);
    if (!file.valid())
        return std::nullopt;
    return lineText(readFirstLine(file.get()));
}
