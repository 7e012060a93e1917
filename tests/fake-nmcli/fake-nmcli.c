// SPDX-License-Identifier: GPL-2.0-or-later
/* Stands in for nmcli in the tests. Records how it was started (argv, environment,
 * open descriptors, blocked and ignored signals) in one file of sections,
 * $FAKE_NMCLI_DIR/runs/NNNNNN, numbered in the order the runs started, then plays
 * the script in $FAKE_NMCLI_DIR/script/, as it was before the run was recorded:
 * "stdout" (bytes, written "repeat" times), "stderr" (bytes), "close-stdout" (close
 * it early), "delay-ms", "signal" (raised at the end) and "exit" (code); with
 * "only-for", the delay and the exit code are only for runs that have the argument
 * it holds, and other runs exit with 0 at once. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static const char *stateDir;

static void pathOf(char *path, size_t capacity, const char *a, const char *b)
{
    snprintf(path, capacity, "%s/%s%s%s", stateDir, a, b[0] ? "/" : "", b);
}

static void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(98);
        data += n;
        size -= (size_t)n;
    }
}

/* Appends one section to the run's record: "NAME SIZE\n", then SIZE bytes. */
static void appendSection(int record, const char *name, const char *data, size_t size)
{
    char header[64];
    int length = snprintf(header, sizeof header, "%s %zu\n", name, size);
    writeAll(record, header, (size_t)length);
    writeAll(record, data, size);
}

/* Reads a whole script file; returns NULL when it does not exist. */
static char *readScript(const char *name, size_t *size)
{
    char path[PATH_MAX];
    pathOf(path, sizeof path, "script", name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0)
        exit(98);
    char *data = malloc((size_t)st.st_size + 1);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    data[got] = '\0';
    close(fd);
    *size = got;
    return data;
}

static long scriptNumber(const char *name, long fallback)
{
    size_t size;
    char *text = readScript(name, &size);
    long value = text ? strtol(text, NULL, 10) : fallback;
    free(text);
    return value;
}

/* One line per open descriptor, "N<TAB>target", taken before this program opens
 * anything of its own; as long as it needs to be. */
static char *listDescriptors(size_t *size)
{
    char *list = NULL;
    FILE *stream = open_memstream(&list, size);
    DIR *dir = opendir("/proc/self/fd");
    if (!stream || !dir)
        exit(97);
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = atoi(entry->d_name);
        if (fd == dirfd(dir))
            continue;
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        target[n < 0 ? 0 : n] = '\0';
        if (fprintf(stream, "%d\t%s\n", fd, target) < 0)
            exit(97);
    }
    closedir(dir);
    if (fclose(stream) != 0)
        exit(97);
    return list;
}

/* The "SigBlk:" and "SigIgn:" lines of /proc/self/status, as the kernel shows the
 * signal mask and the ignored signals this program was started with. */
static size_t signalLines(char *out, size_t capacity)
{
    char status[16384];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        exit(97);
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, status + got, sizeof status - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    status[got] = '\0';
    size_t used = 0;
    const char *fields[] = {"\nSigBlk:", "\nSigIgn:"};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        const char *line = strstr(status, fields[i]);
        const char *end = line ? strchr(line + 1, '\n') : NULL;
        if (!end || (size_t)(end - line) >= capacity - used)
            exit(97);
        memcpy(out + used, line + 1, (size_t)(end - line));
        used += (size_t)(end - line);
    }
    return used;
}

/* The next number from $FAKE_NMCLI_DIR/next-run, 1 when there is none yet, under
 * a lock: runs at the same time get numbers in the order they take the lock, and
 * a run costs the same however many came before it. */
static long takeRunNumber(void)
{
    char path[PATH_MAX];
    pathOf(path, sizeof path, "next-run", "");
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        exit(98);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            exit(98);
    }
    char text[32];
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got < 0)
        exit(98);
    text[got] = '\0';
    long number = got > 0 ? strtol(text, NULL, 10) : 1;
    int length = snprintf(text, sizeof text, "%ld", number + 1);
    if (pwrite(fd, text, (size_t)length, 0) != length)
        exit(98);
    close(fd);
    return number;
}

int main(int argc, char **argv)
{
    size_t descriptorsSize;
    char *descriptors = listDescriptors(&descriptorsSize);
    char signalState[256];
    size_t signalStateSize = signalLines(signalState, sizeof signalState);

    stateDir = getenv("FAKE_NMCLI_DIR");
    if (!stateDir)
        return 99;

    char path[PATH_MAX];
    pathOf(path, sizeof path, "running", "");
    int running = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (running < 0) {
        pathOf(path, sizeof path, "overlap", "");
        int overlap = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (overlap < 0)
            exit(98);
        close(overlap);
    }

    /* The script is taken before the run is recorded, so that a test that sees the
     * run may change the script for the next ones. */
    size_t outputSize;
    char *output = readScript("stdout", &outputSize);
    long repeat = scriptNumber("repeat", 1);
    long closeStdout = scriptNumber("close-stdout", 0);
    long delay = scriptNumber("delay-ms", 0);
    long sig = scriptNumber("signal", 0);
    int exitCode = (int)scriptNumber("exit", 0);
    size_t errorSize;
    char *error = readScript("stderr", &errorSize);
    size_t onlyForSize;
    char *onlyFor = readScript("only-for", &onlyForSize);
    if (onlyFor) {
        int scripted = 0;
        for (int i = 1; i < argc; ++i)
            scripted = scripted || (strlen(argv[i]) == onlyForSize &&
                                    memcmp(argv[i], onlyFor, onlyForSize) == 0);
        free(onlyFor);
        if (!scripted) {
            delay = 0;
            exitCode = 0;
        }
    }

    char name[32];
    snprintf(name, sizeof name, "%06ld", takeRunNumber());
    pathOf(path, sizeof path, "runs", name);
    int record = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (record < 0)
        return 98;

    /* Before argv, so that every run with its argv recorded has these too. */
    appendSection(record, "signals", signalState, signalStateSize);

    char *text = NULL;
    size_t textSize = 0;
    FILE *stream = open_memstream(&text, &textSize);
    for (int i = 0; i < argc; ++i)
        fwrite(argv[i], 1, strlen(argv[i]) + 1, stream);
    fclose(stream);
    appendSection(record, "argv", text, textSize);
    free(text);

    stream = open_memstream(&text, &textSize);
    for (char **variable = environ; *variable; ++variable)
        fwrite(*variable, 1, strlen(*variable) + 1, stream);
    fclose(stream);
    appendSection(record, "environ", text, textSize);
    free(text);

    appendSection(record, "fds", descriptors, descriptorsSize);
    free(descriptors);

    for (long i = 0; output && i < repeat; ++i) {
        size_t done = 0;
        while (done < outputSize) {
            ssize_t n = write(STDOUT_FILENO, output + done, outputSize - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t)n;
        }
    }
    free(output);
    if (error && write(STDERR_FILENO, error, errorSize) < 0) {
    }
    free(error);
    if (closeStdout)
        close(STDOUT_FILENO);

    if (delay > 0) {
        struct timespec pause = {delay / 1000, (delay % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }

    /* The run is complete once its record has a "done" section. */
    appendSection(record, "done", "", 0);
    close(record);
    if (running >= 0) {
        pathOf(path, sizeof path, "running", "");
        unlink(path);
    }

    if (sig > 0) {
        signal((int)sig, SIG_DFL);
        raise((int)sig);
    }
    return exitCode;
}
