// SPDX-License-Identifier: GPL-2.0-or-later
// Starts a private bus and the real service with the fast fake nmcli on its PATH,
// measures it against baselines taken in the same run (rounds alternate: service,
// then baseline), and prints one table with PASS or FAIL per target line.
#include "busclient.h"
#include "heavyflood.h"
#include "latency.h"
#include "mountnamespace.h"
#include "processstats.h"
#include "startedprogram.h"
#include "table.h"
#include "testaccount.h"
#include "testbus.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>

#ifndef SERVICE_BINARY
#error "SERVICE_BINARY must name the built service"
#endif

namespace {

// Drives the benchmark as one sequence: set up the private /tmp and bus, time paired start-ups,
// warm up one long-lived service, weigh its memory across many calls, then run the measuring
// rounds. The helpers throw BenchFailure on trouble, so a report is printed only after a complete
// run. Results collect in lists of Round and Startup, which printReport turns into medians, ratios
// and verdicts. Entries are matched by position: methodCalls() sets the order of Round::methods,
// and floor and service start-ups pair by index.
const double CpuTarget = 1.15;
const double FloorTarget = 1.15;
const long GrowthTargetKiB = 64;

struct Options
{
    int rounds = 3;
    int calls = 4000;
    int memoryCalls = 10000;
    int startups = 5;
    int clients = 4;
    // Other builds of the service whose Ping is measured against this one's.
    QStringList compared;
    HeavyFloodOptions flood;
};

// One build's figures for one kind of call, in one round.
struct CallRound
{
    LatencySummary latency;
    long long cpu = 0;
};

// What the in-process baseline binary reports for one kind of work. The report sets cpu beside the
// service's per-call figures, so it has to be nanoseconds per call, not a total.
struct WorkAlone
{
    long long cpu = 0;
    LatencySummary latency;
};

// One method's figures from one round. Both service CPU fields are nanoseconds per call, already
// divided by the number of calls; alone is filled in later than the rest, once all methods and the
// pings have been measured.
struct MethodRound
{
    LatencySummary sequential;
    LatencySummary concurrent;
    long long serviceCpu = 0;
    long long concurrentServiceCpu = 0;
    WorkAlone alone;
};

// One pass over all measurements. methods holds one entry per methodCalls() element in the same
// order, because printReport indexes both lists with the same number.
struct Round
{
    QList<MethodRound> methods;
    LatencySummary ping;
    long long pingCpu = 0;
    WorkAlone spawn;
};

struct Startup
{
    // Stays negative if the program never owned its name; startOnce throws in that case, so the
    // lists in the report hold real times.
    long long nanoseconds = -1;
    ProcessMemory memory;
};

// Thrown to leave main through the destructors, which stop what was started.
struct BenchFailure
{
    QString why;
};

// Marked noreturn so that callers can use it as the last statement of a check without a return
// after it.
[[noreturn]] void fail(const QString &why)
{
    throw BenchFailure{why};
}

Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (int position = 1; position < arguments.size(); position += 2) {
        const QString &name = arguments[position];
        if (name == QLatin1String("--compare") && position + 1 < arguments.size()) {
            options.compared << arguments[position + 1];
            continue;
        }
        const int value = position + 1 < arguments.size() ? arguments[position + 1].toInt() : 0;
        int *field = name == QLatin1String("--rounds")         ? &options.rounds
                     : name == QLatin1String("--calls")        ? &options.calls
                     : name == QLatin1String("--memory-calls") ? &options.memoryCalls
                     : name == QLatin1String("--startups")     ? &options.startups
                                                               : nullptr;
        if (name == QLatin1String("--flood-calls") && value > 0) {
            options.flood.calls = value;
            continue;
        }
        if (name == QLatin1String("--flood-introspections") && value > 0) {
            options.flood.introspections = value;
            continue;
        }
        if (!field || value <= 0)
            fail(QStringLiteral("usage: greeter-nm-bench [--rounds N] [--calls N] "
                                "[--memory-calls N] [--startups N] [--flood-calls N] "
                                "[--flood-introspections N] [--compare SERVICE]..."));
        *field = value;
    }
    return options;
}

// The order here is the index used for Round::methods, and the labels double as work names for the
// in-process binary. A method added here therefore needs matching work there.
QList<BenchCall> methodCalls()
{
    return {methodCall("nmNetworkSwitch", {true}),
            methodCall("execConnWifiPWD",
                       {QStringLiteral("bench-network"), QStringLiteral("bench-password")}),
            methodCall("zorvo_network_get_autoconnect", {QStringLiteral("bench-profile")})};
}

// Wraps the plain call loop so that a failed call ends the whole run instead of reaching the
// report as an empty summary. count must be above 0, since no samples is taken as failure.
LatencySummary measureSequentially(const QDBusConnection &connection, const BenchCall &call,
                                   int count)
{
    int64_t wallTotal = 0;
    std::vector<int64_t> samples = ::callSequentially(connection, call, count, &wallTotal);
    if (samples.empty())
        fail(call.label + QStringLiteral(" failed"));
    return summarize(std::move(samples), wallTotal);
}

// Runs the in-process baseline binary for one kind of work and parses the single set of figures it
// prints. A failed start, a timeout, a crash, a non-zero exit code or the wrong number of fields
// each end the benchmark.
WorkAlone runAlone(const QString &work, int count)
{
    QProcess process;
    // Starts out empty rather than as a copy of this process's environment, so the child sees just
    // the two variables set below and finds its nmcli through this PATH alone.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral(FAST_NMCLI_DIR));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral(INPROCESS_BINARY), {work, QString::number(count)});
    // The limit is ten minutes, in milliseconds, for all the count repetitions together.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(QStringLiteral("the in-process baseline failed for ") + work);
    // simplified() drops the trailing newline and collapses runs of white space, so the split
    // yields exactly one entry per figure.
    const QList<QByteArray> fields = process.readAllStandardOutput().simplified().split(' ');
    if (fields.size() != 6)
        fail(QStringLiteral("unreadable in-process baseline output"));
    WorkAlone alone;
    // The field order is a contract with the in-process binary: CPU, minimum, median, p99, wall
    // total, count. Only the number of fields is checked, so a swapped order would go unnoticed.
    alone.cpu = fields[0].toLongLong();
    alone.latency.minimum = fields[1].toLongLong();
    alone.latency.median = fields[2].toLongLong();
    alone.latency.p99 = fields[3].toLongLong();
    alone.latency.total = fields[4].toLongLong();
    alone.latency.count = size_t(fields[5].toLongLong());
    return alone;
}

// Starts the program, times it until it owns its bus name, then reads its memory. The program is
// left running, and the caller has to stop it before starting another one under the same name.
Startup startOnce(StartedProgram &program, const QDBusConnection &connection)
{
    Startup startup;
    startup.nanoseconds = program.startAndWaitForName(connection);
    if (startup.nanoseconds < 0)
        fail(QStringLiteral("a program did not come up on the bus"));
    // One round trip: the program has entered its event loop before it is weighed.
    measureSequentially(connection, pingCall(), 1);
    startup.memory = processMemory(pid_t(program.pid()));
    return startup;
}

// Takes nanoseconds and keeps one decimal: 12345 becomes "12.3".
QString microseconds(double nanoseconds)
{
    return QString::number(nanoseconds / 1000.0, 'f', 1);
}

QString ratioText(double ratio)
{
    return QString::number(ratio, 'f', 3);
}

// Takes its list by value because sorting reorders it. With an even number of values it picks the
// upper of the two middle ones, so 4 values give index 2; an empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values[values.size() / 2];
}

QString joined(const QList<double> &ratios)
{
    QStringList texts;
    for (double ratio : ratios)
        texts << ratioText(ratio);
    return texts.join(QLatin1Char(' '));
}

// PASS or FAIL, counting the failures for the exit status.
QString verdict(bool pass, int &failures)
{
    if (!pass)
        ++failures;
    return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

// The median over the rounds of each figure of a latency summary.
QStringList latencyCells(const QString &label, const QList<LatencySummary> &summaries)
{
    // Each column gets its own median, so the cells of one row may come from different rounds.
    QList<double> minimum, middle, p99, rate;
    for (const LatencySummary &summary : summaries) {
        minimum << double(summary.minimum);
        middle << double(summary.median);
        p99 << double(summary.p99);
        rate << summary.callsPerSecond();
    }
    return {label, microseconds(median(minimum)), microseconds(median(middle)),
            microseconds(median(p99)), QString::number(median(rate), 'f', 0)};
}

// Each of `calls`, `count` times, against `binary` started afresh: one entry per
// call, in their order.
QList<CallRound> measureBuild(const QString &binary, const QString &busAddress, const QString &path,
                              const QDBusConnection &connection, const QList<BenchCall> &calls,
                              int count)
{
    StartedProgram program(binary, busAddress, path);
    if (program.startAndWaitForName(connection) < 0)
        fail(binary + QStringLiteral(" did not come up on the bus"));
    for (const BenchCall &call : calls)
        measureSequentially(connection, call, 200);
    QList<CallRound> figures;
    for (const BenchCall &call : calls) {
        CallRound round;
        const long long cpuBefore = processCpuNanoseconds(pid_t(program.pid()));
        round.latency = measureSequentially(connection, call, count);
        round.cpu = (processCpuNanoseconds(pid_t(program.pid())) - cpuBefore) / count;
        figures << round;
    }
    program.stop(connection);
    return figures;
}

// This build's figures against each compared one's, per kind of call, every
// ratio from one round in which the builds ran one after the other.
// rounds[round][build][call].
void printComparison(const Options &options, const QList<BenchCall> &calls,
                     const QList<QList<QList<CallRound>>> &rounds)
{
    Table table;
    const QStringList binaries = QStringList{QStringLiteral("this build")} + options.compared;
    for (int call = 0; call < calls.size(); ++call) {
        table.header({QStringLiteral("%1, µs (median of %2 rounds)")
                          .arg(calls[call].label)
                          .arg(rounds.size()),
                      QStringLiteral("wall median"), QStringLiteral("CPU"),
                      QStringLiteral("wall this / that per round"), QStringLiteral("median"),
                      QStringLiteral("CPU this / that per round"), QStringLiteral("median")});
        for (int binary = 0; binary < binaries.size(); ++binary) {
            QList<double> wall, cpu, wallRatios, cpuRatios;
            for (const QList<QList<CallRound>> &round : rounds) {
                const CallRound &mine = round[0][call];
                const CallRound &theirs = round[binary][call];
                wall << double(theirs.latency.median);
                cpu << double(theirs.cpu);
                wallRatios << double(mine.latency.median) / double(theirs.latency.median);
                cpuRatios << double(mine.cpu) / double(theirs.cpu);
            }
            table.row({binaries[binary], microseconds(median(wall)), microseconds(median(cpu)),
                       joined(wallRatios), ratioText(median(wallRatios)), joined(cpuRatios),
                       ratioText(median(cpuRatios))});
        }
    }
    std::fputs(qPrintable(table.text()), stdout);
}

qint64 largest(const QList<qint64> &values)
{
    return values.isEmpty() ? -1 : *std::max_element(values.begin(), values.end());
}

qint64 middle(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}

// The heavy flood's figures and its two target lines; returns how many failed.
int printHeavyFlood(const HeavyFloodOptions &options, const HeavyFlood &flood)
{
    int failures = 0;
    const double delivered = double(flood.messages) / flood.seconds;
    const double drained = double(flood.messages) / flood.serviceCpuSeconds;
    Table table;
    table.header({QStringLiteral("heavy flood: %1 no-reply calls of %2 KiB over %3 connections, "
                                 "%4 Introspect calls never read")
                      .arg(options.calls)
                      .arg(options.nameBytes / 1024)
                      .arg(options.connections)
                      .arg(options.introspections),
                  QStringLiteral("figure")});
    table.row({QStringLiteral("messages the daemon delivered to the service, per second"),
               QStringLiteral("%1 in %2 s: %3/s")
                   .arg(flood.messages)
                   .arg(flood.seconds, 0, 'f', 1)
                   .arg(delivered, 0, 'f', 0)});
    table.row({QStringLiteral("messages the service takes per second of its CPU"),
               QStringLiteral("%1 s of CPU: %2/s")
                   .arg(flood.serviceCpuSeconds, 0, 'f', 1)
                   .arg(drained, 0, 'f', 0)});
    table.row({QStringLiteral("the daemon's queue to the service at its longest"),
               QStringLiteral("%1 KiB").arg(flood.peakQueuedBytes / 1024)});
    table.row({QStringLiteral("root's Ping, %1 during the flood: median, longest (ms)")
                   .arg(flood.pingNanoseconds.size()),
               QStringLiteral("%1, %2")
                   .arg(double(middle(flood.pingNanoseconds)) / 1e6, 0, 'f', 2)
                   .arg(double(largest(flood.pingNanoseconds)) / 1e6, 0, 'f', 2)});
    table.row({QStringLiteral("root's Introspect, %1 during the flood: median, longest (ms)")
                   .arg(flood.introspectNanoseconds.size()),
               QStringLiteral("%1, %2")
                   .arg(double(middle(flood.introspectNanoseconds)) / 1e6, 0, 'f', 2)
                   .arg(double(largest(flood.introspectNanoseconds)) / 1e6, 0, 'f', 2)});
    table.row(
        {QStringLiteral("root's calls refused or failed"), QString::number(flood.rootErrors)});

    table.header({QStringLiteral("target line"), QStringLiteral("figure"), QStringLiteral("target"),
                  QStringLiteral("result")});
    table.row({QStringLiteral("the service's rate / the daemon's"), ratioText(drained / delivered),
               QStringLiteral(">= 1.000"), verdict(drained >= delivered, failures)});
    const qint64 slowest =
        std::max(largest(flood.pingNanoseconds), largest(flood.introspectNanoseconds));
    table.row({QStringLiteral("root's longest Ping or Introspect, none refused"),
               QStringLiteral("%1 ms, %2 refused")
                   .arg(double(slowest) / 1e6, 0, 'f', 1)
                   .arg(flood.rootErrors),
               QStringLiteral("<= 1000 ms, 0"),
               verdict(slowest <= 1000000000 && flood.rootErrors == 0, failures)});
    std::fputs(qPrintable(table.text()), stdout);
    return failures;
}

// Prints the table; returns how many target lines failed.
int printReport(const Options &options, const QList<Round> &rounds,
                const QList<Startup> &floorStarts, const QList<Startup> &serviceStarts,
                const ProcessMemory &memoryBefore, const ProcessMemory &memoryAfter)
{
    // Rebuilt here for the labels and the order alone; nothing is sent to the service any more.
    const QList<BenchCall> calls = methodCalls();
    int failures = 0;
    Table table;
    table.header(
        {QStringLiteral("wall clock per call, µs (median of %1 rounds)").arg(rounds.size()),
         QStringLiteral("min"), QStringLiteral("median"), QStringLiteral("p99"),
         QStringLiteral("calls/s")});
    for (int method = 0; method < calls.size(); ++method) {
        QList<LatencySummary> sequential, concurrent;
        for (const Round &round : rounds) {
            sequential << round.methods[method].sequential;
            concurrent << round.methods[method].concurrent;
        }
        table.row(latencyCells(calls[method].label + QStringLiteral(", sequential"), sequential));
        table.row(latencyCells(
            calls[method].label + QStringLiteral(", %1 clients").arg(options.clients), concurrent));
    }
    QList<LatencySummary> pings, spawns;
    for (const Round &round : rounds) {
        pings << round.ping;
        spawns << round.spawn.latency;
    }
    table.row(latencyCells(QStringLiteral("baseline: Peer.Ping to the service"), pings));
    table.row(latencyCells(QStringLiteral("baseline: spawn and reap the fake alone"), spawns));
    for (int method = 0; method < calls.size(); ++method) {
        QList<LatencySummary> alone;
        for (const Round &round : rounds)
            alone << round.methods[method].alone.latency;
        table.row(
            latencyCells(QStringLiteral("baseline: work alone, ") + calls[method].label, alone));
    }

    table.header({QStringLiteral("CPU per call, µs (median of rounds)"), QStringLiteral("service"),
                  QStringLiteral("work alone"), QStringLiteral("service Ping"),
                  QStringLiteral("allowed"),
                  QStringLiteral("service, %1 clients").arg(options.clients)});
    QList<double> pingCpu;
    for (const Round &round : rounds)
        pingCpu << double(round.pingCpu);
    for (int method = 0; method < calls.size(); ++method) {
        QList<double> service, alone, concurrent;
        for (const Round &round : rounds) {
            service << double(round.methods[method].serviceCpu);
            alone << double(round.methods[method].alone.cpu);
            concurrent << double(round.methods[method].concurrentServiceCpu);
        }
        // The allowed column is 1.15 times the sum of the two medians: 100 µs of work alone and 20
        // µs for Ping allow 138 µs. It is for reading only, as the verdict below uses the median
        // of the per-round ratios and can differ slightly from this comparison.
        table.row({calls[method].label, microseconds(median(service)), microseconds(median(alone)),
                   microseconds(median(pingCpu)),
                   microseconds(CpuTarget * (median(alone) + median(pingCpu))),
                   microseconds(median(concurrent))});
    }

    table.header({QStringLiteral("target line"), QStringLiteral("ratio per round"),
                  QStringLiteral("median"), QStringLiteral("target"), QStringLiteral("result")});
    for (int method = 0; method < calls.size(); ++method) {
        QList<double> ratios;
        for (const Round &round : rounds) {
            const MethodRound &measured = round.methods[method];
            // Both sides come from the same round, so a machine that slows down between rounds
            // shifts them together. For example, 130 µs against 100 + 20 µs gives 1.083, which is
            // within the target.
            ratios << double(measured.serviceCpu) / double(measured.alone.cpu + round.pingCpu);
        }
        table.row({QStringLiteral("CPU ") + calls[method].label +
                       QStringLiteral(" / (work alone + Ping)"),
                   joined(ratios), ratioText(median(ratios)), QStringLiteral("<= 1.150"),
                   verdict(median(ratios) <= CpuTarget, failures)});
    }
    for (int method = 0; method < calls.size(); ++method) {
        QList<double> ratios;
        for (const Round &round : rounds)
            ratios << double(round.methods[method].sequential.median) /
                          double(round.methods[method].alone.latency.median + round.ping.median);
        // These rows are informative: they skip verdict(), so they leave the failure count and the
        // exit status alone.
        table.row({QStringLiteral("wall ") + calls[method].label +
                       QStringLiteral(" / (work alone + Ping)"),
                   joined(ratios), ratioText(median(ratios)), QStringLiteral("-"),
                   QStringLiteral("info")});
    }
    QList<double> startRatios, residentRatios, peakRatios;
    QList<double> serviceStart, floorStart, serviceResident, floorResident;
    // The two lists have equal length because every start-up pass appends one entry to each, so
    // index start compares programs launched right after one another.
    for (int start = 0; start < serviceStarts.size(); ++start) {
        const Startup &service = serviceStarts[start];
        const Startup &floor = floorStarts[start];
        startRatios << double(service.nanoseconds) / double(floor.nanoseconds);
        residentRatios << double(service.memory.residentKiB) / double(floor.memory.residentKiB);
        peakRatios << double(service.memory.peakKiB) / double(floor.memory.peakKiB);
        serviceStart << double(service.nanoseconds);
        floorStart << double(floor.nanoseconds);
        serviceResident << double(service.memory.residentKiB);
        floorResident << double(floor.memory.residentKiB);
    }
    const QString floorLimit = QStringLiteral("<= 1.150");
    // Dividing by 1e6 turns nanoseconds into milliseconds. The medians in the label are shown for
    // orientation, while the verdict rests on the median of the pairwise ratios.
    table.row({QStringLiteral("start-up, exec to name owned: %1 ms / Qt floor %2 ms")
                   .arg(median(serviceStart) / 1e6, 0, 'f', 2)
                   .arg(median(floorStart) / 1e6, 0, 'f', 2),
               joined(startRatios), ratioText(median(startRatios)), floorLimit,
               verdict(median(startRatios) <= FloorTarget, failures)});
    table.row({QStringLiteral("VmRSS at start: %1 KiB / Qt floor %2 KiB")
                   .arg(median(serviceResident), 0, 'f', 0)
                   .arg(median(floorResident), 0, 'f', 0),
               joined(residentRatios), ratioText(median(residentRatios)), floorLimit,
               verdict(median(residentRatios) <= FloorTarget, failures)});
    table.row({QStringLiteral("VmHWM at start / Qt floor"), joined(peakRatios),
               ratioText(median(peakRatios)), floorLimit,
               verdict(median(peakRatios) <= FloorTarget, failures)});
    // Signed on purpose of the comparison below: a service that shrank gives a negative growth and
    // passes.
    const long growth = memoryAfter.residentKiB - memoryBefore.residentKiB;
    table.row({QStringLiteral("VmRSS growth over %1 calls: %2 -> %3 KiB (VmHWM %4 -> %5)")
                   .arg(options.memoryCalls)
                   .arg(memoryBefore.residentKiB)
                   .arg(memoryAfter.residentKiB)
                   .arg(memoryBefore.peakKiB)
                   .arg(memoryAfter.peakKiB),
               QStringLiteral("%1 KiB").arg(growth), QStringLiteral("-"),
               QStringLiteral("<= %1 KiB").arg(GrowthTargetKiB),
               verdict(growth <= GrowthTargetKiB, failures)});
    // The table is the only thing printed to stdout here; progress lines go to stderr, so the
    // report can be redirected by itself.
    std::fputs(qPrintable(table.text()), stdout);
    return failures;
}

// The heavy flood, on a bus of its own with the installed policy made for an
// account of the benchmark's, which floods a service started for it.
HeavyFlood floodFromTheGreeter(const QString &busDirectory, const QString &path,
                               const HeavyFloodOptions &options)
{
    std::fprintf(stderr, "bench: heavy flood from the greeter's account\n");
    const QString accounts = ensureTestAccounts({QStringLiteral(BENCH_GREETER_USER)});
    TestAccount greeter;
    if (!accounts.isEmpty() || !lookUpAccount(QStringLiteral(BENCH_GREETER_USER), greeter))
        fail(QStringLiteral("no greeter account: ") + accounts);
    const QString directory = busDirectory + QStringLiteral("/greeter");
    if (!QDir().mkpath(directory))
        fail(QStringLiteral("cannot create ") + directory);
    TestBus bus(directory, QStringLiteral(BENCH_POLICY_FILE), TestBus::Socket::Abstract);
    // Tens of thousands of the daemon's refusals.
    bus.logToFile(directory + QStringLiteral("/dbus-daemon.log"));
    if (!bus.start())
        fail(QStringLiteral("the greeter's dbus-daemon did not start"));
    const QDBusConnection root =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("root"));
    StartedProgram service(QStringLiteral(SERVICE_BINARY), bus.address(), path);
    if (!root.isConnected() || service.startAndWaitForName(root) < 0)
        fail(QStringLiteral("the service did not start on the greeter's bus"));
    const HeavyFlood flood =
        floodHeavily(bus.address(), root, pid_t(service.pid()), options, greeter);
    service.stop(root);
    return flood;
}

// Runs everything and prints the table; returns how many target lines failed.
int runBenchmark(const Options &options)
{
    // The service's fixed /tmp files and its log lines stay inside the benchmark,
    // and every process it starts inherits both; the build stays in sight.
    PrivateTmp privateTmp;
    privateTmp.keep = QStringList{QStringLiteral(PROJECT_SOURCE_DIRECTORY),
                                  QStringLiteral(PROJECT_BINARY_DIRECTORY)};
    privateTmp.devLog = QStringLiteral("/dev/null");
    QString privateTmpProblem = enterMountNamespace();
    if (privateTmpProblem.isEmpty())
        privateTmpProblem = mountPrivateTmp(privateTmp);
    if (!privateTmpProblem.isEmpty())
        fail(privateTmpProblem);
    const QString busDirectory = QStringLiteral("/tmp/bench-bus");
    if (!QDir().mkpath(busDirectory))
        fail(QStringLiteral("cannot create ") + busDirectory);
    TestBus bus(busDirectory);
    if (!bus.start())
        fail(QStringLiteral("the private dbus-daemon did not start"));
    const QDBusConnection connection =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench"));
    if (!connection.isConnected())
        fail(QStringLiteral("cannot connect to the private bus"));
    const QString path = QStringLiteral(FAST_NMCLI_DIR);

    std::fprintf(stderr, "bench: start-up, %d times each\n", options.startups);
    QList<Startup> floorStarts, serviceStarts;
    for (int start = 0; start < options.startups; ++start) {
        StartedProgram floor(QStringLiteral(QT_FLOOR_BINARY), bus.address(), path);
        floorStarts << startOnce(floor, connection);
        floor.stop(connection);
        StartedProgram service(QStringLiteral(SERVICE_BINARY), bus.address(), path);
        serviceStarts << startOnce(service, connection);
        service.stop(connection);
    }

    StartedProgram service(QStringLiteral(SERVICE_BINARY), bus.address(), path);
    startOnce(service, connection);
    const pid_t servicePid = pid_t(service.pid());
    const QList<BenchCall> calls = methodCalls();
    // Code paths and the output files are faulted in before anything is weighed.
    for (const BenchCall &call : calls)
        measureSequentially(connection, call, 50);

    std::fprintf(stderr, "bench: memory, %d calls\n", options.memoryCalls);
    const ProcessMemory memoryBefore = processMemory(servicePid);
    for (int number = 0; number < options.memoryCalls; ++number)
        measureSequentially(connection, calls[number % calls.size()], 1);
    const ProcessMemory memoryAfter = processMemory(servicePid);

    QList<Round> rounds;
    for (int number = 1; number <= options.rounds; ++number) {
        std::fprintf(stderr, "bench: round %d of %d\n", number, options.rounds);
        Round round;
        for (const BenchCall &call : calls) {
            MethodRound method;
            const long long cpuBefore = processCpuNanoseconds(servicePid);
            method.sequential = measureSequentially(connection, call, options.calls);
            method.serviceCpu = (processCpuNanoseconds(servicePid) - cpuBefore) / options.calls;
            int64_t wallTotal = 0;
            const long long concurrentCpuBefore = processCpuNanoseconds(servicePid);
            std::vector<int64_t> samples =
                callConcurrently(bus.address(), call, options.clients, options.calls, &wallTotal);
            if (samples.empty())
                fail(call.label + QStringLiteral(" failed with concurrent clients"));
            method.concurrentServiceCpu =
                (processCpuNanoseconds(servicePid) - concurrentCpuBefore) / options.calls;
            method.concurrent = summarize(std::move(samples), wallTotal);
            round.methods << method;
        }
        // Pings are cheap: more of them keep the CPU figure above the clock tick.
        const int pings = options.calls * 2;
        const long long cpuBefore = processCpuNanoseconds(servicePid);
        round.ping = measureSequentially(connection, pingCall(), pings);
        round.pingCpu = (processCpuNanoseconds(servicePid) - cpuBefore) / pings;

        round.spawn = runAlone(QStringLiteral("spawn"), options.calls);
        for (int method = 0; method < calls.size(); ++method)
            round.methods[method].alone = runAlone(calls[method].label, options.calls);
        rounds << round;
    }
    service.stop(connection);
    const HeavyFlood flood = floodFromTheGreeter(busDirectory, path, options.flood);
    int failures =
        printReport(options, rounds, floorStarts, serviceStarts, memoryBefore, memoryAfter);
    failures += printHeavyFlood(options.flood, flood);

    if (options.compared.isEmpty())
        return failures;
    const QList<BenchCall> compared = QList<BenchCall>{pingCall()} + calls;
    QList<QList<QList<CallRound>>> comparisonRounds;
    for (int number = 1; number <= options.rounds; ++number) {
        std::fprintf(stderr, "bench: against other builds, round %d of %d\n", number,
                     options.rounds);
        QList<QList<CallRound>> round;
        for (const QString &binary : QStringList{QStringLiteral(SERVICE_BINARY)} + options.compared)
            round << measureBuild(binary, bus.address(), path, connection, compared, options.calls);
        comparisonRounds << round;
    }
    printComparison(options, compared, comparisonRounds);
    return failures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String(IntrospectWithoutReadingOption))
        return introspectWithoutReading(arguments[2], arguments[3].toLong());
    // 1 for a missed target, 2 for a run that could not measure.
    try {
        return runBenchmark(parseOptions(arguments)) == 0 ? 0 : 1;
    } catch (const BenchFailure &failure) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(failure.why));
        return 2;
    }
}
