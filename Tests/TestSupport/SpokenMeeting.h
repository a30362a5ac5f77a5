#pragma once

#include "QuenmarAudio/Recording/MeetingRecording.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <vector>

namespace quenmar::testing {

// One sentence of a meeting's track: where it starts on the meeting's time line, what the speech
// synthesiser reads and what was said, as the recogniser writes words.
struct SpokenTurn
{
    double start = 0;
    QString sentence;
    QString reference;
};

// One voice's turns on a track of `seconds`: 48 kHz mono 32-bit float with a -60 dBFS noise floor
// throughout, as a microphone or a sound server's monitor gives it. Empty when a tool is missing.
QByteArray spokenTrack(const QList<SpokenTurn> &turns, double seconds, const QString &voice = {});

// A conversation of `seconds`: two voices taking turns, a sentence every six seconds from the
// first at 3 s (a fresh monitor stream may lose its first two), alternating between the
// microphone and the meeting audio, with a longer pause now and then; sentences with numbers and
// dashes, as a meeting says them.
QMap<AudioChannel, QList<SpokenTurn>> conversation(double seconds);

// A track as a 48 kHz mono 32-bit float WAV file, to play into the sound server.
bool writeTrackFile(const QByteArray &track, const QString &path);

// The turns' words in order, as the word error rate compares them.
QString referenceText(const QList<SpokenTurn> &turns);

// The tracks saved as the meeting recorder saves a capture: 100 ms packets in the order of their
// time line, through the recording archive, then finished. The folder is closed again.
struct SavedMeeting
{
    MeetingRecording recording;
    QMap<AudioChannel, QString> files; // each track's WAV file
};
SavedMeeting saveMeeting(const QString &directory, QUuid id, const QMap<AudioChannel, QByteArray> &tracks);

// The bare recogniser over a saved track, the floor the program's transcription is held to: the
// file at 16 kHz, the stretches of it above the noise floor found by their level, and one fresh
// decoder of the model in `modelFolder` given each stretch whole, in order. Throws
// std::runtime_error when the model or the sound converter is missing.
struct BareDecode
{
    QString text;
    double decodeSeconds = 0; // the stretches' decoding, without loading the model
    int stretches = 0;
};
BareDecode bareDecode(const QString &wavFile, const QString &modelFolder);
// The same decoder given the whole track as one utterance, quiet and noise and all: the reading
// that needs no speech finder, which a finder's words are held to over noise.
BareDecode wholeDecode(const QString &wavFile, const QString &modelFolder);

// The bare recogniser over one dictation's 16 kHz mono samples, as it reads a recording: a fresh
// decoder of the model in `modelFolder` given them all in one call. Throws std::runtime_error
// when the model is missing.
QString bareReading(const std::vector<qint16> &samples, const QString &modelFolder);

} // namespace quenmar::testing
