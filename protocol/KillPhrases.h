// The kill-text phrases, in the order and index both programs agree on: the server only picks the
// index of each kind in turn, the client joins names and phrase. Text is Windows-1252.
#pragma once

#include "protocol/Protocol.h"

inline constexpr const char* kKillByBulletPhrases[KILL_PHRASES] = {
    "s death felt good to ",
    "s useless life was put to an end by ",
    "s weak excuse for flying was no longer approved by ",
    "s dream for victory exists no more, due to ",
    "s clumsy flying were no match for ",
    "s reasons to live was no longer approved by ",
    " acted weak, proper punishment was dealt by ",
    " was overwhelmed by his vertigo, this was exploited by ",
    "s flight into oblivion was sponsored by ",
    " and his wish to die, was fulfilled by ",
    " will from now on reconsider his flight skills before entering a dogfight with ",
    "s begging for his life did not affect ",
    " was bitch slapped by ",
    " was spanked, hit and killed by ",
};

inline constexpr const char* kKillCrashPhrases[CRASH_PHRASES] = {
    " did suddenly forgot how to maneuver his ship",
    " felt for a closer look at a wall",
    "s fat fingers did not manage to navigate her ship",
    " was bored over the match and flew into a wall",
    "s coke short circuited his ship",
    "s does not have to worry about child support anymore",
    " finally managed to quit smoking",
    " just met God",
    " do now know whether it\x92s a life after death",
    " just got his wings and harp",
    " was ready for the big-ride",
};

inline constexpr const char* kKillCollisionPhrases[COLLISION_PHRASES] = {
    " wanted to get under the skin of ",
    " gave a good hug to ",
    " saw the light after colliding with ",
    " caused a big bang with ",
    " would not give way to ",
    " ended his life simultaneously as ",
    " rotten death was joined by ",
    " smashed with ",
    " had a head-on collision with ",
    " met God together with ",
    "s decaying body was smashed into ",
};

// The phrase of a kind at an index, or nullptr when either is out of range.
inline const char* KillPhrase(uint32_t kind, uint32_t index) {
    if (index >= static_cast<uint32_t>(KillPhraseCount(kind))) return nullptr;
    switch (kind) {
        case KILL_BY_BULLET:
            return kKillByBulletPhrases[index];
        case KILL_CRASH:
            return kKillCrashPhrases[index];
        case KILL_COLLISION:
            return kKillCollisionPhrases[index];
        default:
            return nullptr;
    }
}
