// SPDX-License-Identifier: GPL-2.0-or-later
#include "exportedmethods.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QVector>
#include <utility>

namespace {

// The bus type of a parameter or result; empty for a type the bus face does not
// use, which keeps the slot off the bus.
QString busType(int metaType)
{
    switch (metaType) {
    case QMetaType::QString:
        return QStringLiteral("s");
    case QMetaType::Bool:
        return QStringLiteral("b");
    case QMetaType::UInt:
        return QStringLiteral("u");
    case QMetaType::QStringList:
        return QStringLiteral("as");
    default:
        return QString();
    }
}

// The error the slot running on this thread failed its call with.
thread_local ExportedMethods::Outcome callFailure;

} // namespace

ExportedMethods::ExportedMethods(const QMetaObject &object)
{
    // Starts past the inherited methods, so QObject's own public slot deleteLater() can't be
    // called from the bus.
    for (int index = object.methodOffset(); index < object.methodCount(); ++index) {
        const QMetaMethod slot = object.method(index);
        if (slot.methodType() != QMetaMethod::Slot || slot.access() != QMetaMethod::Public)
            continue;
        Method method;
        method.name = slot.name();
        method.index = index;
        // Only these two have storage in invoke(). A slot returning another type, even a uint that
        // busType() knows, is passed over below.
        method.hasResult =
            slot.returnType() == QMetaType::Bool || slot.returnType() == QMetaType::QString;
        if (method.hasResult)
            method.resultType = busType(slot.returnType());
        const QList<QByteArray> tags = QByteArray(slot.tag()).split(' ');
        method.ownLane = tags.contains("GATE_OWN_LANE");
        method.lastCall = tags.contains("GATE_LAST_CALL");
        if (!method.hasResult && slot.returnType() != QMetaType::Void)
            continue;
        bool exportable = true;
        for (int parameter = 0; parameter < slot.parameterCount(); ++parameter) {
            const QString type = busType(slot.parameterType(parameter));
            exportable = exportable && !type.isEmpty();
            method.parameterTypes.append(type);
            // The types run together without separators: (QString, bool) gives "sb". One parameter
            // without a bus type keeps the whole slot out, since its signature would lack that
            // parameter.
            method.signature += type;
            method.parameterNames.append(QString::fromLatin1(slot.parameterNames().at(parameter)));
        }
        if (exportable)
            methods_.append(method);
    }
}

// The pointer leads into methods_, so it must not outlive this object. Overloads are told apart by
// signature alone.
const ExportedMethods::Method *ExportedMethods::match(const QDBusMessage &call,
                                                      const QString &interface) const
{
    if (!call.interface().isEmpty() && call.interface() != interface)
        return nullptr;
    const QString member = call.member();
    const QString signature = call.signature();
    for (const Method &method : methods_) {
        if (method.signature == signature && member == QLatin1String(method.name))
            return &method;
    }
    return nullptr;
}

// Checks neither the number nor the types of the arguments: `method` must come from match() for
// this call, and `object` be of the class whose meta-object was listed.
ExportedMethods::Outcome ExportedMethods::invoke(QObject &object, const Method &method,
                                                 QVariantList arguments)
{
    const bool isFlag = method.resultType == QLatin1String("b");
    bool flag = false;
    QString text;
    void *result = isFlag ? static_cast<void *>(&flag) : static_cast<void *>(&text);
    // The meta-call wants the result's address first, null for none, then one address per
    // parameter: a bool slot taking (QString, bool) gets three entries. The addresses point into
    // `arguments`, which must stay unchanged until the slot returns.
    QVector<void *> slotArguments{method.hasResult ? result : nullptr};
    for (QVariant &argument : arguments)
        slotArguments.append(argument.data());
    // Cleared first, so that an error set on this thread outside a run is not charged to this
    // call. The slot runs directly on this thread and so writes to the same record.
    callFailure = Outcome();
    QMetaObject::metacall(&object, QMetaObject::InvokeMetaMethod, method.index,
                          slotArguments.data());
    if (!callFailure.errorName.isEmpty())
        return std::exchange(callFailure, Outcome());
    if (!method.hasResult)
        return {};
    return {{isFlag ? QVariant(flag) : QVariant(text)}, QString(), QString()};
}

// The slot goes on running after this and must still return. The name must not be empty, as
// invoke() knows a failure by it, and a second call replaces the first error.
void ExportedMethods::failCall(const QString &errorName, const QString &errorMessage)
{
    callFailure = {{}, errorName, errorMessage};
}
