#pragma once

#include <QtGlobal>

// State of the model that no screen reads: a getter, a change signal, and a public setter that
// stores an equal value without notifying anybody (so a view bound to it redraws only on a real
// change), for the model's feature parts and for tests. Follow the macro with the initial value:
//     PARLOR_MODEL_STATE(bool, isBusy, setIsBusy) = false;
#define PARLOR_MODEL_STATE(Type, name, setterName)                                                           \
public:                                                                                                      \
    const Type& name() const                                                                                 \
    {                                                                                                        \
        return m_##name;                                                                                     \
    }                                                                                                        \
    void setterName(const Type& value)                                                                       \
    {                                                                                                        \
        if (m_##name == value)                                                                               \
            return;                                                                                          \
        m_##name = value;                                                                                    \
        Q_EMIT name##Changed();                                                                              \
    }                                                                                                        \
    Q_SIGNAL void name##Changed();                                                                           \
                                                                                                             \
private:                                                                                                     \
    Type m_##name

// The same, as a QML property that QML may also write.
#define PARLOR_OBSERVABLE(Type, name, setterName)                                                            \
    Q_PROPERTY(Type name READ name WRITE setterName NOTIFY name##Changed)                                    \
    PARLOR_MODEL_STATE(Type, name, setterName)

// The same, read-only for QML (the model alone changes it).
#define PARLOR_OBSERVABLE_READONLY(Type, name, setterName)                                                   \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                                     \
    PARLOR_MODEL_STATE(Type, name, setterName)

// A property whose C++ type QML cannot read (optional records, lists of records): the typed
// getter and setter are for C++, QML reads the value converted by `variantGetter`, which the
// class defines.
#define PARLOR_OBSERVABLE_VALUE(Type, name, setterName, variantGetter)                                       \
    Q_PROPERTY(QVariant name READ variantGetter NOTIFY name##Changed)                                        \
public:                                                                                                      \
    QVariant variantGetter() const;                                                                          \
    PARLOR_MODEL_STATE(Type, name, setterName)

// The state of a controller, changed by the controller alone (its setter is private): the getter
// and the change signal for C++ (the model, the UI bridge, tests). Not a QML property: a screen
// that needs it gets it by the _QML form.
#define PARLOR_STATE(Type, name, setterName)                                                                 \
public:                                                                                                      \
    const Type& name() const                                                                                 \
    {                                                                                                        \
        return m_##name;                                                                                     \
    }                                                                                                        \
    Q_SIGNAL void name##Changed();                                                                           \
                                                                                                             \
private:                                                                                                     \
    void setterName(const Type& value)                                                                       \
    {                                                                                                        \
        if (m_##name == value)                                                                               \
            return;                                                                                          \
        m_##name = value;                                                                                    \
        Q_EMIT name##Changed();                                                                              \
    }                                                                                                        \
    Type m_##name

// The same, read by a screen: a read-only QML property.
#define PARLOR_QML_STATE(Type, name, setterName)                                                             \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                                     \
    PARLOR_STATE(Type, name, setterName)
