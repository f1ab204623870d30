/*
 * Maps each notice to a fixed wave file and plays it only when the settings allow. PlayNoticeSound
 * checks NoticeSoundEnabled and then starts the file; the other Play functions only choose the
 * notice.
 */
#include "ui/notice_sounds.h"

#include "app/settings.h"
#include "platform/core/sound.h"

const char* NoticeSoundFile(NoticeSound sound) {
    switch (sound) {
    case NoticeSound::ContactAvailable:
        return "\\WINDOWS\\alarm1.wav";
    case NoticeSound::ContactUnavailable:
        return "\\WINDOWS\\alarm2.wav";
    case NoticeSound::MessageReceived:
        return "\\WINDOWS\\alarm3.wav";
    case NoticeSound::ChatOpened:
        return "\\WINDOWS\\alarm4.wav";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

bool NoticeSoundEnabled(const MSettings& settings, NoticeSound sound) {
    if (!settings.soundSupport)
        return false;
    // soundFirstMessage is stored and edited but gates no sound.
    if (sound == NoticeSound::MessageReceived)
        return settings.soundMessage != 0;
    // Presence and chat-opened sounds share the soundEnter switch.
    return settings.soundEnter != 0;
}

bool PlayNoticeSound(const MSettings& settings, NoticeSound sound) {
    if (!NoticeSoundEnabled(settings, sound))
        return false;
    // Does not wait for the sound; true means only that it was requested.
    sound_play(NoticeSoundFile(sound));
    return true;
}

bool PlayPresenceSound(const MSettings& settings, bool available) {
    return PlayNoticeSound(settings, available ? NoticeSound::ContactAvailable
                                               : NoticeSound::ContactUnavailable);
}

bool PlayMessageSound(const MSettings& settings) {
    return PlayNoticeSound(settings, NoticeSound::MessageReceived);
}

bool PlayChatOpenedSound(const MSettings& settings) {
    return PlayNoticeSound(settings, NoticeSound::ChatOpened);
}
