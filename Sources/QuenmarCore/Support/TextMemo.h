#pragma once

#include <QHash>
#include <QString>

#include <utility>

namespace quenmar {

// What a pure function of a text gave, kept across repeated passes over a growing list of texts
// (a live meeting's turns), so a pass computes only the texts that are new. A text not asked for
// in one pass is forgotten at the end of the next.
template<class Value>
class TextMemo
{
public:
    template<class Make>
    Value value(const QString &text, Make &&make)
    {
        if (const auto it = m_current.constFind(text); it != m_current.cend())
            return *it;
        if (const auto it = m_previous.find(text); it != m_previous.end())
            return *m_current.insert(text, std::move(*it));
        return *m_current.insert(text, std::forward<Make>(make)());
    }

    void endPass()
    {
        m_previous = std::move(m_current);
        m_current.clear();
    }

private:
    QHash<QString, Value> m_current;
    QHash<QString, Value> m_previous;
};

} // namespace quenmar
