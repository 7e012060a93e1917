// SPDX-License-Identifier: GPL-2.0-or-later
#include "exportedmethods.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QVector>

namespace {

// The bus type code of a parameter or result; 0 for a type the bus face does not
// use, which keeps the slot off the bus.
char busType(int metaType)
{
    switch (metaType) {
    case QMetaType::QString:
        return 's';
    case QMetaType::Bool:
        return 'b';
    default:
        return 0;
    }
}

} // namespace

ExportedMethods::ExportedMethods(const QMetaObject &object)
{
    for (int index = object.methodOffset(); index < object.methodCount(); ++index) {
        const QMetaMethod slot = object.method(index);
        if (slot.methodType() != QMetaMethod::Slot || slot.access() != QMetaMethod::Public)
            continue;
        Method method;
        method.name = slot.name();
        method.index = index;
        method.hasResult = slot.returnType() == QMetaType::Bool;
        const QList<QByteArray> tags = QByteArray(slot.tag()).split(' ');
        method.ownLane = tags.contains("GATE_OWN_LANE");
        method.lastCall = tags.contains("GATE_LAST_CALL");
        if (!method.hasResult && slot.returnType() != QMetaType::Void)
            continue;
        bool exportable = true;
        for (int parameter = 0; parameter < slot.parameterCount(); ++parameter) {
            const char type = busType(slot.parameterType(parameter));
            exportable = exportable && type != 0;
            method.parameterTypes.append(type);
            method.signature += QLatin1Char(type);
            method.parameterNames.append(QString::fromLatin1(slot.parameterNames().at(parameter)));
        }
        if (exportable)
            methods_.append(method);
    }
}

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

QVariantList ExportedMethods::invoke(QObject &object, const Method &method, QVariantList arguments)
{
    bool result = false;
    QVector<void *> slotArguments{method.hasResult ? &result : nullptr};
    for (QVariant &argument : arguments)
        slotArguments.append(argument.data());
    QMetaObject::metacall(&object, QMetaObject::InvokeMetaMethod, method.index,
                          slotArguments.data());
    return method.hasResult ? QVariantList{result} : QVariantList{};
}
