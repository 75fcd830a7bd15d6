#include "frontend/UnitIntro.h"

#include <cstdio>

#include "frontend/VoltrixFrontEnd.h"

namespace frontend {

TFormIntro::TFormIntro(IntroHost& host, std::string programDir, double nowMs)
    : host_(host), programDir_(std::move(programDir)), timerStartMs_(nowMs), nowMs_(nowMs) {
    if (programDir_.empty() || programDir_.back() != '/') programDir_ += '/';
}

void TFormIntro::Update(double nowMs) {
    nowMs_ = nowMs;
    if (!closed_ && timerEnabled_ && nowMs - timerStartMs_ >= intervalMs_) TimerWaitFormIntroReadyTimer();
}

void TFormIntro::TimerWaitFormIntroReadyTimer() {
    timerEnabled_ = false;
    if (phase_ == 0) {
        intervalMs_ = kWaitIntervalMs;
        host_.CoverScreen();
        // Without its folder or its video the intro has nothing to wait for: it ends as if the video had
        // played, so the launcher never hangs on a black screen.
        std::string error;
        if (!host_.SetCurrentDir(programDir_, &error) || !host_.OpenVideo(programDir_ + kIntroVideoFile, &error)) {
            std::fprintf(stderr, "VoltrixMain: intro: %s\n", error.c_str());
            CloseIntro();
            return;
        }
        host_.ShowCursor(false);
        host_.ProcessMessages();
        phase_ = 1;
        timerEnabled_ = true;
        timerStartMs_ = nowMs_;
        return;
    }
    phase_ = 2;
    host_.ProcessMessages();
    host_.Play();
}

void TFormIntro::FormClick() {
    if (phase_ != 2 || closed_) return;
    skipped_ = true;
    host_.Stop();
    CloseIntro();
}

void TFormIntro::MediaPlayIntroNotify() {
    if (!skipped_) CloseIntro();
}

void TFormIntro::CloseIntro() {
    if (closed_) return;
    host_.ShowCursor(true);
    host_.ProcessMessages();
    closed_ = true;
}

}  // namespace frontend
