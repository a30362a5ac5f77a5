/*
 * Declares the adapter that lets code written against ScratchpadHost query and command an
 * AppModel. The model is only forward-declared, so including this header does not bring in
 * AppModel's own.
 */
#pragma once

#include "QuenmarNative/Dictation/ScratchpadHost.h"

namespace quenmar {

class AppModel;

// The model's side of the Notepad's commands.
class ScratchpadModelHost final : public ScratchpadHost
{
public:
    explicit ScratchpadModelHost(AppModel &model) : m_model(model) {}

    bool hidden() const override;
    bool shutdownRequested() const override;
    bool updateInstallationPending() const override;
    bool mayListen() const override;
    bool canStartDictation() const override;
    const NativeSettings &settings() const override;
    std::optional<CloudSpeechOptions> cloudOptions(const NativeSettings &settings) override;
    Rewrite rewriteOperation(const NativeSettings &settings) override;
    void setError(std::optional<QString> error) override;

private:
    // Borrowed, not owned: the model must outlive this host.
    AppModel &m_model;
};

} // namespace quenmar
