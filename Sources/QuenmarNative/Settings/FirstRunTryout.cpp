/*
 * Offers a try-out that is shown at most once per defaults store and builds it when the model is
 * first asked for it. start() records the offer and then announces it, and dismiss() cancels the
 * try-out's own dictation before announcing that it is gone.
 */
#include "QuenmarNative/Settings/FirstRunTryout.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/AppModel.h"

#include <QSettings>

namespace quenmar {

FirstRunTryout::FirstRunTryout(AppModel *model, QSettings *defaults, std::unique_ptr<EditorDictation> dictation,
                               QObject *parent)
    : QObject(parent), m_model(model), m_defaults(defaults), m_dictation(std::move(dictation))
{
    if (!m_dictation)
        m_dictation = std::make_unique<EditorDictation>();
}

FirstRunTryout::~FirstRunTryout() = default;

void FirstRunTryout::start(bool firstInstall)
{
    // With no defaults store there is no offer, because it could not be remembered.
    if (!firstInstall || m_presented || !m_defaults || m_defaults->value(shownKey, false).toBool())
        return;
    // Marked before it shows, so a crash during the try-out does not offer it on every start.
    m_defaults->setValue(shownKey, true);
    m_presented = true;
    Q_EMIT changed();
}

void FirstRunTryout::dismiss()
{
    if (!m_presented)
        return;
    m_dictation->cancel();
    m_presented = false;
    Q_EMIT changed();
}

FirstRunTryout &AppModel::firstRun()
{
    if (!m_firstRun) {
        // The dictation takes only a raw pointer, so the model holds the shared driver in a
        // member. Without a factory that pointer is null.
        std::shared_ptr<CaptureDriver> capture = firstRunCapture ? firstRunCapture() : nullptr;
        auto dictation = std::make_unique<EditorDictation>(capture.get());
        m_firstRunCaptureHeld = std::move(capture);
        m_firstRun = std::make_unique<FirstRunTryout>(this, &defaults(), std::move(dictation));
    }
    return *m_firstRun;
}

} // namespace quenmar
