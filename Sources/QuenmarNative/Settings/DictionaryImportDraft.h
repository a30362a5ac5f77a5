#pragma once

#include "QuenmarCore/Settings/PhraseCorrection.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace quenmar {

// Words copied from elsewhere, reviewed before they join the personal dictionary.
class DictionaryImportDraft : public QObject
{
    Q_OBJECT
public:
    explicit DictionaryImportDraft(QObject *parent = nullptr) : QObject(parent) {}

    bool isOpen() const { return m_open; }
    const std::optional<QString> &error() const { return m_error; }
    const QString &text() const { return m_text; }
    const std::optional<QUuid> &owner() const { return m_owner; }

    void open()
    {
        m_open = true;
        Q_EMIT changed();
    }
    void cancel()
    {
        m_open = false;
        m_text.clear();
        m_error.reset();
        Q_EMIT changed();
    }
    void changeOwner(const std::optional<QUuid> &owner)
    {
        if (owner == m_owner)
            return;
        cancel();
        m_owner = owner;
    }
    // The clipboard's plain text, when it has one.
    void paste(const std::optional<QString> &clipboardText)
    {
        if (!m_open)
            return;
        if (!clipboardText || clipboardText->isEmpty()) {
            m_error = QStringLiteral("Clipboard text is unavailable. Paste into the text box.");
        } else {
            m_text = *clipboardText;
            m_error.reset();
        }
        Q_EMIT changed();
    }
    void review(const QList<PhraseCorrection> &existing)
    {
        if (!m_open)
            return;
        m_reviewedAgainst = existing.size();
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool m_open = false;
    QString m_text;
    std::optional<QString> m_error;
    std::optional<QUuid> m_owner;
    qsizetype m_reviewedAgainst = 0;
};

} // namespace quenmar
