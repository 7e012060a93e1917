// SPDX-License-Identifier: GPL-2.0-or-later
#include "admission.h"

#include <QtTest>

// Admission's rules at their exact boundaries, without a bus: each row is a
// sequence of steps on one Admission with the service's limits, each step done
// `times` times and expected to answer the same each time.
namespace {

// Each value needs its own case in the switch in rules(). That switch has no default, so a step
// whose value has no case would pass without checking anything.
enum class Op { Take, GiveBack, TakeUnnamed, GiveBackUnnamed };
using Place = Admission::UnnamedPlace;

// The four builders below fill this aggregate by position, so a change in the order of the fields
// must be made in each of them too.
struct Step
{
    Op op;
    qint64 account;     // Take, GiveBack
    QString connection; // TakeUnnamed, GiveBackUnnamed
    qint64 bytes;
    // With 0 or less the step is skipped and the row can still pass.
    int times;
    // Take: true or false; TakeUnnamed: the place; GiveBackUnnamed: the place
    // given back.
    bool taken;
    // For TakeUnnamed, Place::None is the expected answer when the call is refused.
    Place place;
};

Step take(qint64 account, qint64 bytes, bool taken, int times = 1)
{
    return {Op::Take, account, {}, bytes, times, taken, Place::None};
}

// The `true` only fills the slot of `taken`, which rules() doesn't read for this kind of step.
Step giveBack(qint64 account, qint64 bytes, int times = 1)
{
    return {Op::GiveBack, account, {}, bytes, times, true, Place::None};
}

Step takeUnnamed(const QString &connection, qint64 bytes, Place place, int times = 1)
{
    return {Op::TakeUnnamed, 0, connection, bytes, times, true, place};
}

Step giveBackUnnamed(const QString &connection, qint64 bytes, Place place, int times = 1)
{
    return {Op::GiveBackUnnamed, 0, connection, bytes, times, true, place};
}

// One step for each of `count` connections named ":1.<first + n>".
QList<Step> forConnections(int first, int count, const std::function<Step(const QString &)> &step)
{
    QList<Step> steps;
    // Starting at 10 with a count of 16 gives ":1.10" to ":1.25", and 100 with 512 gives ":1.100"
    // to ":1.611". Neither range contains ":1.1" or ":1.2", so those two come to the rows as fresh
    // connections.
    for (int index = first; index < first + count; ++index)
        steps.append(step(QStringLiteral(":1.%1").arg(index)));
    return steps;
}

// The rows spell their boundaries out as numbers, so a changed service limit has to be changed
// there as well.
constexpr Admission::Limits Limits = Admission::ServiceLimits;
constexpr qint64 Root = Admission::RootAccount;
constexpr qint64 Greeter = 110;
constexpr qint64 Other = 1000;
constexpr qint64 NotNamed = Admission::CallerNotNamed;
constexpr qint64 MiB = 1024 * 1024;

} // namespace

// Lets the test table hold a QList<Step> as a column value. The macro specialises a Qt template
// and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class AdmissionRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

// Qt Test pairs this with rules() by the `_data` suffix and runs rules() once for each row added
// here.
void AdmissionRulesTest::rules_data()
{
    QTest::addColumn<QList<Step>>("steps");
    const QString c1 = QStringLiteral(":1.1");
    const QString c2 = QStringLiteral(":1.2");

    // Calls of 0 bytes still count as calls, so the limit on calls is reached without touching the
    // one on bytes.
    QTest::newRow("16th call taken, 17th refused")
        << QList<Step>{take(Greeter, 0, true, 16), take(Greeter, 0, false)};
    QTest::newRow("exactly 4 MiB taken") << QList<Step>{take(Greeter, 4 * MiB, true)};
    QTest::newRow("one byte more refused") << QList<Step>{take(Greeter, 4 * MiB + 1, false)};
    QTest::newRow("4 MiB in two calls, then one byte more refused") << QList<Step>{
        take(Greeter, 4 * MiB - 1, true), take(Greeter, 1, true), take(Greeter, 1, false)};
    QTest::newRow("root: 16th taken, 17th refused")
        << QList<Step>{take(Root, 0, true, 16), take(Root, 0, false)};
    // 16 + 16 calls fill the total. Other + 1 has taken nothing itself, so only the total can
    // refuse it. Root's 4 MiB call and 15 empty ones make 16, and its next is refused.
    QTest::newRow("others' total full: a third account refused, root untouched") << QList<Step>{
        take(Greeter, 0, true, 16), take(Other, 0, true, 16), take(Other + 1, 0, false),
        take(Root, 4 * MiB, true),  take(Root, 0, true, 15),  take(Root, 0, false)};
    QTest::newRow("others' total full in bytes: root untouched")
        << QList<Step>{take(Greeter, 4 * MiB, true), take(Other, 4 * MiB, true),
                       take(Other + 1, 1, false), take(Root, 4 * MiB, true)};
    // The last step shows that only 1 MiB was freed: 4 MiB drops to 3, rises to 4 again, and one
    // more byte is refused.
    QTest::newRow("giving back an account's place")
        << QList<Step>{take(Greeter, MiB, true, 4), take(Greeter, 1, false), giveBack(Greeter, MiB),
                       take(Greeter, MiB, true), take(Greeter, 1, false)};
    QTest::newRow("giving back a place of the others' total")
        << QList<Step>{take(Greeter, 0, true, 16), take(Other, 0, true, 16),
                       take(Other + 1, 0, false), giveBack(Greeter, 0), take(Other + 1, 0, true)};

    QTest::newRow("not yet named: a connection's own 8 KiB, then the shared pool")
        << QList<Step>{takeUnnamed(c1, 8 * 1024, Place::Own), takeUnnamed(c1, 1, Place::Shared),
                       takeUnnamed(c2, 8 * 1024, Place::Own)};
    // The 17th call answers None and not Shared: a connection out of calls doesn't spill into the
    // pool.
    QTest::newRow("not yet named: 16th call of a connection taken, 17th refused")
        << QList<Step>{takeUnnamed(c1, 0, Place::Own, 16), takeUnnamed(c1, 0, Place::None),
                       takeUnnamed(c2, 0, Place::Own)};
    // 9 KiB is over a connection's own 8 KiB, so each call goes to the pool. 16 of them make only
    // 144 KiB, so it is the number of calls that fills it.
    QTest::newRow("not yet named: shared pool full in calls, own places untouched")
        << forConnections(
               10, 16, [](const QString &c) { return takeUnnamed(c, 9 * 1024, Place::Shared); }) +
               QList<Step>{takeUnnamed(c1, 9 * 1024, Place::None),
                           takeUnnamed(c1, 8 * 1024, Place::Own)};
    // c2 asks for 9 KiB because a call of up to 8 KiB would fit its own place and never reach the
    // pool.
    QTest::newRow("not yet named: shared pool of exactly 4 MiB, one byte more refused")
        << QList<Step>{takeUnnamed(c1, 4 * MiB, Place::Shared),
                       takeUnnamed(c2, 9 * 1024, Place::None),
                       takeUnnamed(c2, 8 * 1024, Place::Own)};
    QTest::newRow("not yet named: own places for 512 connections, the 513th shares")
        << forConnections(100, 512, [](const QString &c) {
               return takeUnnamed(c, 1, Place::Own);
           }) + QList<Step>{takeUnnamed(c1, 1, Place::Shared)};
    // ":1.100" made a single call, so giving that back leaves it with none and lets c1 in as one
    // of the 512.
    QTest::newRow("not yet named: giving back a connection's last call frees its own places")
        << forConnections(100, 512,
                          [](const QString &c) { return takeUnnamed(c, 1, Place::Own); }) +
               QList<Step>{giveBackUnnamed(QStringLiteral(":1.100"), 1, Place::Own),
                           takeUnnamed(c1, 1, Place::Own)};
    QTest::newRow("not yet named: giving back to the shared pool") << QList<Step>{
        takeUnnamed(c1, 4 * MiB, Place::Shared), takeUnnamed(c2, 9 * 1024, Place::None),
        giveBackUnnamed(c1, 4 * MiB, Place::Shared), takeUnnamed(c2, 9 * 1024, Place::Shared)};
    // c2's 4 MiB fills the pool exactly, so this also shows that c1's own 8 KiB isn't counted
    // there.
    QTest::newRow("not yet named: outside every account's share") << QList<Step>{
        take(Greeter, 4 * MiB, true), take(Other, 4 * MiB, true), take(Root, 4 * MiB, true),
        takeUnnamed(c1, 8 * 1024, Place::Own), takeUnnamed(c2, 4 * MiB, Place::Shared)};

    QTest::newRow("callers not named: 128th call taken, 129th refused")
        << QList<Step>{take(NotNamed, 0, true, 128), take(NotNamed, 0, false)};
    QTest::newRow("callers not named: exactly 2 MiB, one byte more refused")
        << QList<Step>{take(NotNamed, 2 * MiB, true), take(NotNamed, 1, false)};
    QTest::newRow("callers not named: outside the others' total")
        << QList<Step>{take(Greeter, 0, true, 16), take(Other, 0, true, 16),
                       take(NotNamed, 0, true, 128), take(Root, 0, true, 16)};
    // The row above in reverse order: here the unnamed callers come first and must leave all 32
    // places to the others.
    QTest::newRow("callers not named: the others' total is not theirs") << QList<Step>{
        take(NotNamed, 0, true, 128), take(Greeter, 0, true, 16), take(Other, 0, true, 16)};
    QTest::newRow("callers not named: giving back")
        << QList<Step>{take(NotNamed, 0, true, 128), giveBack(NotNamed, 0), take(NotNamed, 0, true),
                       take(NotNamed, 0, false)};
}

void AdmissionRulesTest::rules()
{
    QFETCH(QList<Step>, steps);
    // Built anew for each row, so nothing taken in one row counts in the next.
    Admission admission(Limits);
    for (int index = 0; index < steps.size(); ++index) {
        const Step &step = steps.at(index);
        for (int time = 0; time < step.times; ++time) {
            // Steps count from 0 and times from 1: "step 0, time 16" is the sixteenth call of a
            // row's first step.
            const QString where = QStringLiteral("step %1, time %2").arg(index).arg(time + 1);
            switch (step.op) {
            case Op::Take:
                // On a mismatch QVERIFY2 returns from rules(), so the row's later steps don't run
                // on a state they weren't written for.
                QVERIFY2(admission.take(step.account, step.bytes) == step.taken, qPrintable(where));
                break;
            case Op::GiveBack:
                // There is no answer to compare here; the effect shows in the takes that follow.
                admission.giveBack(step.account, step.bytes);
                break;
            case Op::TakeUnnamed:
                QVERIFY2(admission.takeUnnamed(step.connection, step.bytes) == step.place,
                         qPrintable(where));
                break;
            case Op::GiveBackUnnamed:
                admission.giveBackUnnamed(step.connection, step.bytes, step.place);
                break;
            }
        }
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AdmissionRulesTest)
#include "tst_admissionrules.moc"
