#pragma once

#include <QtGlobal>

// Declares one observable property of a QObject: the Q_PROPERTY with its NOTIFY signal, a getter,
// and a public setter that stores an equal value without notifying anybody, so a view bound to
// the property redraws only on a real change. Follow the macro with the initial value:
//     PARLOR_OBSERVABLE(bool, isBusy, setIsBusy) = false;
// The _READONLY form leaves the property read-only for QML (the model alone changes it) while
// the C++ setter stays public for the model's feature parts and for tests.
#define PARLOR_OBSERVABLE(Type, name, setterName)                                                            \
    Q_PROPERTY(Type name READ name WRITE setterName NOTIFY name##Changed)                                    \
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

#define PARLOR_OBSERVABLE_READONLY(Type, name, setterName)                                                   \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                                     \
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

// State of the model that no screen reads: the getter, the change signal and the public setter of
// the _READONLY form, but no QML property.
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

// A property whose C++ type QML cannot read (optional records, lists of records): the typed
// getter and setter are for C++, QML reads the value converted by `variantGetter`, which the
// class defines.
#define PARLOR_OBSERVABLE_VALUE(Type, name, setterName, variantGetter)                                       \
    Q_PROPERTY(QVariant name READ variantGetter NOTIFY name##Changed)                                        \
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
    QVariant variantGetter() const;                                                                          \
    Q_SIGNAL void name##Changed();                                                                           \
                                                                                                             \
private:                                                                                                     \
    Type m_##name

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
