// The notification sounds: wave files of the device played for contacts
// coming and going, received messages and newly opened chat windows, each
// only while the sound switch (soundSupport) and the event's own switch are
// on. soundFirstMessage is stored and edited but gates no sound.
#pragma once

class MSettings;

enum class NoticeSound {
    ContactAvailable,   // "\WINDOWS\alarm1.wav", switch soundEnter
    ContactUnavailable, // "\WINDOWS\alarm2.wav", switch soundEnter
    MessageReceived,    // "\WINDOWS\alarm3.wav", switch soundMessage
    ChatOpened,         // "\WINDOWS\alarm4.wav", switch soundEnter
};

// The device path of the event's wave file.
const char* NoticeSoundFile(NoticeSound sound);
// Whether the switches let the event's sound play.
bool NoticeSoundEnabled(const MSettings& settings, NoticeSound sound);

// Any thread; fire and forget. Each returns whether a sound was requested.
bool PlayNoticeSound(const MSettings& settings, NoticeSound sound);
bool PlayPresenceSound(const MSettings& settings, bool available);
bool PlayMessageSound(const MSettings& settings);
bool PlayChatOpenedSound(const MSettings& settings);
