#pragma once
// Guards that free what the caller's pointer variable holds when the scope ends. They work on the variable, not
// on a copy: a caller that hands the pointer over sets the variable to null (or calls Release) and the guard
// leaves the object alone.
//
//   unsigned char* buffer = new unsigned char[size];
//   TScopeDeleteA<unsigned char> guard(&buffer);

#include <cstdlib>

namespace brelam::kova
{

template <typename T> class TScopeDelete
{
public:
    explicit TScopeDelete(T** variable) : m_variable(variable) {}
    TScopeDelete(const TScopeDelete&) = delete;
    TScopeDelete& operator=(const TScopeDelete&) = delete;

    virtual ~TScopeDelete()
    {
        if (m_variable && *m_variable && !m_released)
        {
            delete *m_variable;
            *m_variable = nullptr;
        }
    }

    void Release() { m_released = true; }

protected:
    T** m_variable;
    bool m_released = false;
};

template <typename T> class TScopeDeleteA : public TScopeDelete<T>
{
public:
    using TScopeDelete<T>::TScopeDelete;
    ~TScopeDeleteA() override
    {
        if (this->m_variable && *this->m_variable && !this->m_released)
        {
            delete[] * this->m_variable;
            *this->m_variable = nullptr;
        }
    }
};

template <typename T> class TScopeFree : public TScopeDelete<T>
{
public:
    using TScopeDelete<T>::TScopeDelete;
    ~TScopeFree() override
    {
        if (this->m_variable && *this->m_variable && !this->m_released)
        {
            std::free(*this->m_variable);
            *this->m_variable = nullptr;
        }
    }
};

} // namespace brelam::kova
