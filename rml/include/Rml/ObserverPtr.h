#pragma once

#include <type_traits>
#include <utility>

namespace Rml {

namespace Detail {
/** Shared by an object and its observers: the object clears `object` when it dies; the block is
    freed when neither the object nor any observer refers to it. Single-threaded. */
struct ObserverBlock {
    int references = 0;
    void* object = nullptr;
};
} // namespace Detail

/** A weak, checked pointer to an object that derives from EnableObserverPtr: it reads null once
    the object has been destroyed. Copyable; single-threaded. */
template<typename T>
class ObserverPtr {
public:
    ObserverPtr() noexcept = default;
    ObserverPtr(std::nullptr_t) noexcept {}
    ~ObserverPtr() { Release(); }

    ObserverPtr(const ObserverPtr& other) noexcept : m_block(other.m_block) { Retain(); }
    ObserverPtr& operator=(const ObserverPtr& other) noexcept
    {
        if (this != &other) {
            Release();
            m_block = other.m_block;
            Retain();
        }
        return *this;
    }
    ObserverPtr(ObserverPtr&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    ObserverPtr& operator=(ObserverPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }

    /** The object, or null when it is gone (or none was observed). */
    T* get() const noexcept { return m_block ? static_cast<T*>(m_block->object) : nullptr; }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    void reset() noexcept
    {
        Release();
        m_block = nullptr;
    }

    bool operator==(const ObserverPtr& other) const noexcept { return get() == other.get(); }
    bool operator==(const T* other) const noexcept { return get() == other; }

private:
    template<typename>
    friend class EnableObserverPtr;

    explicit ObserverPtr(Detail::ObserverBlock* block) noexcept : m_block(block) { Retain(); }

    void Retain() noexcept
    {
        if (m_block)
            ++m_block->references;
    }
    void Release() noexcept
    {
        if (m_block && --m_block->references == 0)
            delete m_block;
    }

    Detail::ObserverBlock* m_block = nullptr;
};

/** Base of objects that hand out ObserverPtrs to themselves. Copies and moves of the object do not
    take its observers along. */
template<typename T>
class EnableObserverPtr {
public:
    ObserverPtr<T> GetObserverPtr() const
    {
        if (!m_block) {
            m_block = new Detail::ObserverBlock;
            m_block->references = 1; // the object's own reference
            m_block->object = static_cast<T*>(const_cast<EnableObserverPtr*>(this));
        }
        return ObserverPtr<T>(m_block);
    }

protected:
    EnableObserverPtr() = default;
    EnableObserverPtr(const EnableObserverPtr&) noexcept {}
    EnableObserverPtr& operator=(const EnableObserverPtr&) noexcept { return *this; }
    ~EnableObserverPtr()
    {
        if (m_block) {
            m_block->object = nullptr;
            if (--m_block->references == 0)
                delete m_block;
        }
    }

private:
    mutable Detail::ObserverBlock* m_block = nullptr;
};

} // namespace Rml
