#pragma once

#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarSync/CloudAIOperation.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace quenmar {

// One editable instruction: that of a writing style, or the summary's.
struct InstructionTarget
{
    std::optional<WritingStyle> style; // absent: the summary

    static InstructionTarget forStyle(WritingStyle s) { return {s}; }
    static InstructionTarget summary() { return {}; }
    friend bool operator==(const InstructionTarget &, const InstructionTarget &) = default;
};

// The user's custom instructions: one per writing style and one for summaries.
struct SyncInstructions
{
    static constexpr qsizetype maximumLength = 500; // UTF-16 units per instruction
    static const QString tooLong;

    QMap<QString, QString> styles; // style raw value -> instruction
    std::optional<QString> summary;

    std::optional<QString> instruction(WritingStyle style) const;
    QString text(const InstructionTarget &target) const;
    // Stores the text as typed, or removes the instruction when the text is blank.
    void set(const QString &text, const InstructionTarget &target);
    // Known style keys; every text non-blank and at most 500 units.
    void validate() const;

    void writeJson(Json::Writer &w) const;
    // Keys naming no writing style are dropped.
    static SyncInstructions readJson(const Json::Value &value);
    friend bool operator==(const SyncInstructions &, const SyncInstructions &);
};

struct SyncInstructionsDocument
{
    qint64 revision = 0;
    SyncInstructions value;

    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncInstructionsDocument readJson(const Json::Value &value);
    friend bool operator==(const SyncInstructionsDocument &, const SyncInstructionsDocument &);
};

namespace CloudInstructions {

// The request body with the applicable instruction as its "instructions" member; on every path
// that adds nothing, the very bytes given. Never throws.
QByteArray apply(const QByteArray &body, const std::optional<SyncInstructions> &instructions,
                 CloudAIOperation operation);

} // namespace CloudInstructions

} // namespace quenmar
