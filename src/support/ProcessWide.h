// The single process-wide instance of a module (a data module, the main window): made once, published
// through the process-wide pointer the rest of the program reads, and freed with its holder.
//
// Holders declared one after the other are destroyed in the reverse order, so a module never outlives
// one it was made after. A holder whose pointer is already set (the program made that module earlier)
// makes nothing and frees nothing. Creation and freeing are logged under the module's object name.
// Main thread only.
#pragma once

#include "support/CSLog.h"

#include <QObject>

#include <memory>

template <class T>
class TProcessWide {
public:
    // `global` must outlive the holder. T's constructor names the object.
    explicit TProcessWide(T*& global) : m_global(global) {
        if (m_global) return;
        m_owned = std::make_unique<T>();
        m_global = m_owned.get();
        CSSend(QStringLiteral("Process-wide object created"), m_owned->objectName());
    }
    ~TProcessWide() {
        if (!m_owned) return;
        if (m_global == m_owned.get()) m_global = nullptr;
        const QString name = m_owned->objectName();
        m_owned.reset();
        CSSend(QStringLiteral("Process-wide object freed"), name);
    }
    TProcessWide(const TProcessWide&) = delete;
    TProcessWide& operator=(const TProcessWide&) = delete;

    // The process-wide instance, whoever made it.
    T* get() const { return m_global; }
    T* operator->() const { return m_global; }

private:
    T*& m_global;
    std::unique_ptr<T> m_owned;
};
