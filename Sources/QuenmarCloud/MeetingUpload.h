#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QUrl>

namespace quenmar {

// The audio file one meeting job uploads: a copy the recording store prepared, with its size when
// the copy was made. The job client checks the file again before it uploads, so a copy that
// changed since is replaced rather than sent.
struct MeetingUpload
{
    enum class Format { wav, flac };

    // The largest file a job accepts (four hours of 24 kHz FLAC with headroom).
    static constexpr qint64 maximumBytes = 702'262'144;
    static constexpr qint64 minimumBytes = 45;
    // Four hours at 24,000 samples a second.
    static constexpr qint64 maximumSamples = 345'600'000;

    QUrl file;
    qint64 bytes = 0;
    Format format = Format::wav;
    qint64 samples = 0;

    friend bool operator==(const MeetingUpload &, const MeetingUpload &) = default;
};

template<>
struct EnumTable<MeetingUpload::Format>
{
    // fromRawValue gives no format for any other text.
    static constexpr std::array cases = {
        EnumCase<MeetingUpload::Format>{MeetingUpload::Format::wav, "wav"},
        EnumCase<MeetingUpload::Format>{MeetingUpload::Format::flac, "flac"},
    };
};

} // namespace quenmar
