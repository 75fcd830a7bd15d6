// The intro form: waits a moment on a black screen, plays the intro video full screen and closes when the
// video ends or the player clicks. Its timer and player are driven by the window code (IntroWindow), or by
// tests with their own clock.
#pragma once

#include <string>

namespace frontend {

// What the intro form does to the screen and the video player.
class IntroHost {
public:
    virtual ~IntroHost() = default;
    virtual void CoverScreen() = 0;
    virtual bool SetCurrentDir(const std::string& dir, std::string* error) = 0;
    // Opens the video and shows it over the whole form.
    virtual bool OpenVideo(const std::string& path, std::string* error) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void ShowCursor(bool shown) = 0;
    virtual void ProcessMessages() {}
};

class TFormIntro {
public:
    static constexpr double kFirstIntervalMs = 1.0;
    static constexpr double kWaitIntervalMs = 2500.0;

    // programDir: the launcher's own folder. The timer runs from nowMs, the moment the form is shown.
    TFormIntro(IntroHost& host, std::string programDir, double nowMs);

    // Runs the timer's handler when its interval has passed.
    void Update(double nowMs);

    void TimerWaitFormIntroReadyTimer();
    void FormClick();
    void MediaPlayIntroNotify();
    void CloseIntro();

    int Phase() const { return phase_; }  // 0 before set-up, 1 set up and waiting, 2 playing
    bool Closed() const { return closed_; }
    bool Skipped() const { return skipped_; }
    bool TimerEnabled() const { return timerEnabled_; }

private:
    IntroHost& host_;
    std::string programDir_;
    int phase_ = 0;
    bool timerEnabled_ = true;
    double intervalMs_ = kFirstIntervalMs;
    double timerStartMs_ = 0.0;
    double nowMs_ = 0.0;
    bool skipped_ = false;
    bool closed_ = false;
};

}  // namespace frontend
