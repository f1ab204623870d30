#pragma once
// Fire-and-forget playback of a wave file of the device. The call returns at
// once; playback runs on a thread of its own. When the file is missing
// nothing is heard and nothing is reported. When a sound cannot be played
// (no sound device, no sound library), one line on standard error says so
// and no sound is tried again for the rest of the run.
//
// For tests every request is recorded before it is played: appended as one
// line to the file named by $PALAVERO_SOUND_LOG, and passed to the
// in-process recorder when one is set.

#include <functional>
#include <string>
#include <string_view>

// device_path as the program names it, e.g. "\WINDOWS\alarm1.wav"; opened
// with device_open, so only a regular file inside the device folder plays.
void sound_play(std::string_view device_path);

// Receives every requested device path; an empty function removes it.
void sound_set_recorder(std::function<void(const std::string&)> recorder);
