#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quenmar::testing {

// The share of the reference's words a recognised text gets wrong (substitutions, insertions and
// deletions over the reference's length, on the history benchmark's normalised words); 1 for
// words where none were said.
double wordErrorRate(const QString &reference, const QString &recognised);

// A sentence spoken by the speech synthesiser in a voice (empty: its default), with a second of
// quiet before and after and a -60 dBFS noise floor over all of it, as 48 kHz mono 32-bit float
// samples: what a microphone in a quiet room gives. Empty when a tool is missing.
QByteArray synthesizedSpeech(const QString &sentence, const QString &voice = {});

} // namespace quenmar::testing
