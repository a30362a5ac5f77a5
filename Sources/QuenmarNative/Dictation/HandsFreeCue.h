#pragma once

namespace quenmar {

// The sound played when a tap turns a dictation hands-free: the sound theme's volume-change
// event through the desktop's event sounds. Silent where no sound server answers. Main thread.
namespace HandsFreeCue {

inline constexpr const char *eventID = "audio-volume-change";

void play();

} // namespace HandsFreeCue

} // namespace quenmar
