#pragma once

#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarCore/History/TextFormatting.h"
#include "QuenmarCore/Store/NativeStore.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace quenmar {

// The notepad draft and its editor dictation.
class ScratchpadController : public QObject
{
    Q_OBJECT
public:
    explicit ScratchpadController(EditorDictation *dictation, QObject *parent = nullptr)
        : QObject(parent), m_dictation(dictation)
    {
        connect(dictation, &EditorDictation::changed, this, &ScratchpadController::changed);
    }

    EditorDictation &dictation() const { return *m_dictation; }
    bool saving() const { return m_saving; }
    bool rewriting() const { return m_rewriting; }
    const FormattedText &document() const { return m_document; }
    const FormattedText &savedDocument() const { return m_savedDocument; }
    std::function<void()> onSaved;

    void setDocument(FormattedText document)
    {
        m_document = std::move(document);
        Q_EMIT changed();
    }
    void cancelRewrite()
    {
        ++m_rewriteID;
        m_rewriting = false;
        Q_EMIT changed();
    }
    int rewriteID() const { return m_rewriteID; }

    QCoro::Task<> load(std::shared_ptr<NativeStore> store)
    {
        m_store = store;
        auto reloading = reloadSaved();
        co_await reloading;
    }
    QCoro::Task<> reloadSaved()
    {
        if (!m_store)
            co_return;
        QPointer<ScratchpadController> self(this);
        const std::shared_ptr<NativeStore> store = m_store;
        auto draft = store->scratchpadDraft();
        const ScratchpadDraft saved = co_await draft;
        if (!self)
            co_return;
        m_savedDocument = FormattedText{saved.text, saved.formatting};
        m_document = m_savedDocument;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    EditorDictation *m_dictation;
    std::shared_ptr<NativeStore> m_store;
    FormattedText m_document;
    FormattedText m_savedDocument;
    bool m_saving = false;
    bool m_rewriting = false;
    int m_rewriteID = 0;
};

} // namespace quenmar
