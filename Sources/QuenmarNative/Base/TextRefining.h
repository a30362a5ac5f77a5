#pragma once

#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace quenmar {

class TextRefiner;

// On-device sentence cleanup.
class TextRefining
{
public:
    virtual ~TextRefining() = default;
    virtual bool isAvailable() const = 0;
    virtual QCoro::Task<> prewarm(WritingStyle style, bool coding) = 0;
    virtual QCoro::Task<QString> refine(QString text, WritingStyle style, bool coding, CleanupEvidence evidence) = 0;
};

// Cloud sentence cleanup: one serialised request in, the serialised response out.
class CloudTextRefining
{
public:
    virtual ~CloudTextRefining() = default;
    virtual QCoro::Task<QByteArray> send(QByteArray request) = 0;
};

// The production on-device refiner: forwards to the one engine it holds.
class LocalTextRefiner final : public TextRefining
{
public:
    explicit LocalTextRefiner(std::shared_ptr<TextRefiner> refiner);
    bool isAvailable() const override;
    QCoro::Task<> prewarm(WritingStyle style, bool coding) override;
    QCoro::Task<QString> refine(QString text, WritingStyle style, bool coding, CleanupEvidence evidence) override;

    TextRefiner &refiner() const { return *m_refiner; }

private:
    std::shared_ptr<TextRefiner> m_refiner;
};

// Cloud cleanup through the account's cloud-AI requester.
class ManagedCloudRefiner final : public CloudTextRefining
{
public:
    using Send = std::function<QCoro::Task<QByteArray>(QByteArray)>;
    explicit ManagedCloudRefiner(Send send) : m_send(std::move(send)) {}
    QCoro::Task<QByteArray> send(QByteArray request) override;

private:
    Send m_send;
};

} // namespace quenmar
